/*
 * Carries UI events from a target object to its components. A dispatch checks that the data type
 * fits the kind, then goes over a copy of the component list and calls those that are alive,
 * enabled and implement the interface of that kind. The hierarchy variants climb from an object
 * through its parents until one takes the event. The name table, the interface test and the call
 * each depend on the kind enum, so a new kind has to be added to all of them.
 */
#include "engine/ui/events.h"

#include <fmt/format.h>

#include "engine/core/component.h"
#include "engine/core/error.h"
#include "engine/core/runtime.h"
#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/ui/canvas.h"
#include "engine/ui/event_system.h"
#include "engine/ui/graphic.h"

namespace engine {

// --- event data ---

bool RaycastResult::isValid() const {
  return IsAlive(sceneObject);
}

BaseEventData::BaseEventData(EventSystem* eventSystem) : eventSystem_(RefOf(eventSystem)) {}

Ref<EventSystem> BaseEventData::eventSystem() const {
  return eventSystem_.Get();
}

// Asks the event system at the time of the call, so during a selection change deselect handlers
// get the old object and select handlers the new one.
Ref<SceneObject> BaseEventData::selectedObject() const {
  const Ref<EventSystem> system = eventSystem_.Get();
  return system ? system->currentSelectedSceneObject() : nullptr;
}

namespace {
// Null stands for a destroyed graphic, a graphic without a canvas and a canvas without an event
// camera alike; callers cannot tell these apart.
Camera* CameraOf(const RaycastResult& hit) {
  if (!IsAlive(hit.graphic)) return nullptr;
  Canvas* canvas = hit.graphic->canvas();
  return canvas ? canvas->eventCamera() : nullptr;
}
}  // namespace

Camera* PointerEventData::enterEventCamera() const {
  return CameraOf(pointerCurrentRaycast);
}

Camera* PointerEventData::pressEventCamera() const {
  return CameraOf(pointerPressRaycast);
}

// --- dispatch ---

const char* EventKindName(EventKind kind) {
  // Indexed by the enum value, so the order must match EventKind: Drag is 7 and gives "drag".
  // EventTriggerType numbers its kinds differently (Drag is 5 there) and cannot be used as an
  // index.
  static const char* const kNames[] = {
      "pointer enter", "pointer exit",  "pointer down",
      "pointer up",    "pointer click", "initialize potential drag",
      "begin drag",    "drag",          "end drag",
      "drop",          "scroll",        "update selected",
      "select",        "deselect",      "move",
      "submit",        "cancel"};
  return kNames[static_cast<int>(kind)];
}

namespace {

bool IsPointerKind(EventKind kind) {
  // Relies on the pointer kinds coming first in the enum with Scroll as the last of them. A
  // pointer kind placed after Scroll would miss the data check in Execute.
  return kind <= EventKind::Scroll;
}

template <class Handler>
bool Is(const Component* c) {
  return dynamic_cast<const Handler*>(c) != nullptr;
}

// The cast results are used without a null test, so Handles must have returned true for this
// component and kind. The casts are dynamic because Component and the handler interfaces are
// unrelated types.
void Invoke(Component* c, EventKind kind, BaseEventData& data) {
  auto& p = static_cast<PointerEventData&>(data);  // checked by the caller for pointer kinds
  switch (kind) {
    case EventKind::PointerEnter:
      return dynamic_cast<IPointerEnterHandler*>(c)->OnPointerEnter(p);
    case EventKind::PointerExit:
      return dynamic_cast<IPointerExitHandler*>(c)->OnPointerExit(p);
    case EventKind::PointerDown:
      return dynamic_cast<IPointerDownHandler*>(c)->OnPointerDown(p);
    case EventKind::PointerUp:
      return dynamic_cast<IPointerUpHandler*>(c)->OnPointerUp(p);
    case EventKind::PointerClick:
      return dynamic_cast<IPointerClickHandler*>(c)->OnPointerClick(p);
    case EventKind::InitializePotentialDrag:
      return dynamic_cast<IInitializePotentialDragHandler*>(c)->OnInitializePotentialDrag(p);
    case EventKind::BeginDrag:
      return dynamic_cast<IBeginDragHandler*>(c)->OnBeginDrag(p);
    case EventKind::Drag:
      return dynamic_cast<IDragHandler*>(c)->OnDrag(p);
    case EventKind::EndDrag:
      return dynamic_cast<IEndDragHandler*>(c)->OnEndDrag(p);
    case EventKind::Drop:
      return dynamic_cast<IDropHandler*>(c)->OnDrop(p);
    case EventKind::Scroll:
      return dynamic_cast<IScrollHandler*>(c)->OnScroll(p);
    case EventKind::UpdateSelected:
      return dynamic_cast<IUpdateSelectedHandler*>(c)->OnUpdateSelected(data);
    case EventKind::Select:
      return dynamic_cast<ISelectHandler*>(c)->OnSelect(data);
    case EventKind::Deselect:
      return dynamic_cast<IDeselectHandler*>(c)->OnDeselect(data);
    case EventKind::Move:
      // Execute has already checked that a move event comes with axis data.
      return dynamic_cast<IMoveHandler*>(c)->OnMove(static_cast<AxisEventData&>(data));
    case EventKind::Submit:
      return dynamic_cast<ISubmitHandler*>(c)->OnSubmit(data);
    case EventKind::Cancel:
      return dynamic_cast<ICancelHandler*>(c)->OnCancel(data);
  }
}

// Only enabled behaviours on active objects take events.
bool Receives(const Ref<Component>& c, EventKind kind) {
  if (!IsAlive(c)) return false;
  // A component that is not a Behaviour skips this test and is judged by its interfaces alone.
  if (auto* b = dynamic_cast<const Behaviour*>(c.get()); b && !b->isActiveAndEnabled())
    return false;
  return ExecuteEvents::Handles(c.get(), kind);
}

}  // namespace

// A null component gives false for every kind, since a dynamic_cast of null is null.
bool ExecuteEvents::Handles(const Component* c, EventKind kind) {
  switch (kind) {
    case EventKind::PointerEnter:
      return Is<IPointerEnterHandler>(c);
    case EventKind::PointerExit:
      return Is<IPointerExitHandler>(c);
    case EventKind::PointerDown:
      return Is<IPointerDownHandler>(c);
    case EventKind::PointerUp:
      return Is<IPointerUpHandler>(c);
    case EventKind::PointerClick:
      return Is<IPointerClickHandler>(c);
    case EventKind::InitializePotentialDrag:
      return Is<IInitializePotentialDragHandler>(c);
    case EventKind::BeginDrag:
      return Is<IBeginDragHandler>(c);
    case EventKind::Drag:
      return Is<IDragHandler>(c);
    case EventKind::EndDrag:
      return Is<IEndDragHandler>(c);
    case EventKind::Drop:
      return Is<IDropHandler>(c);
    case EventKind::Scroll:
      return Is<IScrollHandler>(c);
    case EventKind::UpdateSelected:
      return Is<IUpdateSelectedHandler>(c);
    case EventKind::Select:
      return Is<ISelectHandler>(c);
    case EventKind::Deselect:
      return Is<IDeselectHandler>(c);
    case EventKind::Move:
      return Is<IMoveHandler>(c);
    case EventKind::Submit:
      return Is<ISubmitHandler>(c);
    case EventKind::Cancel:
      return Is<ICancelHandler>(c);
  }
  return false;
}

bool ExecuteEvents::Execute(SceneObject* target, BaseEventData& eventData, EventKind kind) {
  if (!IsAlive(target)) return false;
  // Checked before looking at the components, so wrong data raises even when the object has no
  // handler for the kind.
  if ((IsPointerKind(kind) && !dynamic_cast<PointerEventData*>(&eventData)) ||
      (kind == EventKind::Move && !dynamic_cast<AxisEventData*>(&eventData)))
    throw Exception(fmt::format("the {} event needs other event data", EventKindName(kind)));
  // Holds the target until the dispatch ends, even if a handler drops the last other reference to
  // it.
  Ref<SceneObject> keep = RefOf(target);
  // A copy: handlers may add or remove components.
  auto components = target->components();
  bool handled = false;
  for (auto& c : components) {
    // Asked again right before each call, so a component that an earlier handler disabled or
    // destroyed is passed over.
    if (!Receives(c, kind)) continue;
    // Set before the call: a handler that fails still counts as having taken the event, and
    // ExecuteHierarchy stops at its object.
    handled = true;
    Runtime::Guard([&] { Invoke(c.get(), kind, eventData); });
  }
  return handled;
}

// Applies the same test as Execute but sends nothing, so a disabled handler does not count here
// either.
bool ExecuteEvents::CanHandleEvent(const SceneObject* object, EventKind kind) {
  if (!IsAlive(object)) return false;
  for (auto& c : object->components())
    if (Receives(c, kind)) return true;
  return false;
}

SceneObject* ExecuteEvents::GetEventHandler(SceneObject* root, EventKind kind) {
  // Starts at the object itself; a null or destroyed root skips the loop and gives null.
  for (Transform* t = IsAlive(root) ? root->transform() : nullptr; t; t = t->parent())
    if (CanHandleEvent(t->sceneObject(), kind)) return t->sceneObject();
  return nullptr;
}

SceneObject* ExecuteEvents::ExecuteHierarchy(SceneObject* root, BaseEventData& eventData,
                                             EventKind kind) {
  // Execute returns false only when no handler ran, so the climb goes on through a parent chain
  // that no handler has changed. Parents above the object that took the event do not get it.
  for (Transform* t = IsAlive(root) ? root->transform() : nullptr; t; t = t->parent())
    if (Execute(t->sceneObject(), eventData, kind)) return t->sceneObject();
  return nullptr;
}

}  // namespace engine
