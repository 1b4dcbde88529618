/*
 * Tracks pointer and selection state for UI controls and turns a button's clicks and submits into
 * its click event. The handlers just record flags, except that a left press on an interactable
 * control also makes it the event system's selection. Clicks and submits meet in one function that
 * decides whether the listeners run.
 */
#include "engine/ui/selectable.h"

#include "engine/core/scene_object.h"
#include "engine/ui/canvas.h"
#include "engine/ui/event_system.h"
#include "engine/ui/kind_traits.h"

namespace engine {

KRODU_DEFINE_TYPE(Selectable, "Engine.Selectable")
KRODU_DEFINE_TYPE(Button, "Engine.Button", {.singleInstance = true})
KRODU_DEFINE_TYPE(Toggle, "Engine.Toggle", {.singleInstance = true})
KRODU_DEFINE_TYPE(Slider, "Engine.Slider", ui_traits::OnRectangle())
KRODU_DEFINE_TYPE(InputField, "Engine.InputField", {.singleInstance = true})
KRODU_DEFINE_TYPE(SdfTextInputField, "Engine.SdfTextInputField", ui_traits::OnRectangle())

bool Selectable::IsInteractable() const {
  return interactable && CanvasGroup::AllowsInteraction(sceneObject());
}

void Selectable::OnPointerDown(PointerEventData& eventData) {
  if (eventData.button != InputButton::Left) return;
  // Pressing a selectable selects it.
  if (IsInteractable())
    if (EventSystem* system = EventSystem::current())
      system->SetSelectedSceneObject(RefOf(sceneObject()), &eventData);
  // Set even when the control is not interactable or no event system exists: the flag tells that
  // the button is held, not that the control reacts.
  pointerDown_ = true;
}

void Selectable::OnPointerUp(PointerEventData& eventData) {
  if (eventData.button == InputButton::Left) pointerDown_ = false;
}

void Selectable::OnPointerEnter(PointerEventData&) {
  pointerInside_ = true;
}

void Selectable::OnPointerExit(PointerEventData&) {
  pointerInside_ = false;
}

void Selectable::OnSelect(BaseEventData&) {
  selected_ = true;
}

void Selectable::OnDeselect(BaseEventData&) {
  selected_ = false;
}

void Button::Press() {
  // Checked at the moment of the press, so a disabled button stays silent for both mouse and
  // submit.
  if (isActiveAndEnabled() && IsInteractable()) onClick.Invoke();
}

void Button::OnPointerClick(PointerEventData& eventData) {
  if (eventData.button == InputButton::Left) Press();
}

void Button::OnSubmit(BaseEventData&) {
  Press();
}

}  // namespace engine
