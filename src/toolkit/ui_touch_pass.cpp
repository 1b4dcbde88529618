#include "toolkit/ui_touch_pass.h"

#include <cmath>

#include "engine/core/scene_object.h"
#include "engine/ui/event_system.h"
#include "engine/ui/input.h"

namespace krodu {

using engine::BaseEventData;
using engine::EventKind;
using engine::ExecuteEvents;
using engine::IsAlive;
using engine::PointerEventData;
using engine::SceneObject;

KRODU_DEFINE_TYPE(UITouchPass, "UITouchPass")
KRODU_DEFINE_TYPE(UITouchPassFilter, "UITouchPassFilter")

namespace {
// The object of the event's current pointer hit.
SceneObject* PointerObject(const BaseEventData& eventData) {
  auto* pointer = dynamic_cast<const PointerEventData*>(&eventData);
  return pointer && IsAlive(pointer->pointerCurrentRaycast.sceneObject)
             ? pointer->pointerCurrentRaycast.sceneObject.get()
             : nullptr;
}

SceneObject* SelectedObject() {
  auto* system = engine::EventSystem::current();
  return system ? system->currentSelectedSceneObject().get() : nullptr;
}

SceneObject* Live(const engine::Ref<SceneObject>& object) {
  return IsAlive(object) ? object.get() : nullptr;
}
}  // namespace

template <class Tag>
SceneObject* TouchPassBase<Tag>::PassEvent(BaseEventData& eventData, EventKind kind) {
  // Events without a pointer (select, submit, move...) have nothing under them.
  if (auto* pointer = dynamic_cast<PointerEventData*>(&eventData)) {
    if (auto* system = engine::EventSystem::current())
      system->RaycastAll(*pointer, result);
    else
      engine::EventSystem::RaycastAllAt(pointer->position, result);
  } else {
    result.clear();
  }
  SceneObject* answer = nullptr;
  std::size_t i = 0;
  while (i < result.size() && result[i].sceneObject.get() != sceneObject()) ++i;
  for (++i; i < result.size(); ++i) {
    if (!IsAlive(result[i].sceneObject)) continue;
    // Only the first hit beneath counts, even when it yields no handler.
    SceneObject* handler = ExecuteEvents::GetEventHandler(result[i].sceneObject.get(), kind);
    if (handler != sceneObject()) answer = handler;
    break;
  }
  result.clear();
  return answer;
}

template <class Tag>
void TouchPassBase<Tag>::ObjectExecuteEvent(SceneObject* target, BaseEventData& eventData,
                                            EventKind kind) {
  if (IsAlive(target)) ExecuteEvents::Execute(target, eventData, kind);
}

template <class Tag>
void TouchPassBase<Tag>::PassUnless(BaseEventData& eventData, EventKind kind,
                                    const SceneObject* except) {
  SceneObject* beneath = PassEvent(eventData, kind);
  if (beneath && beneath != except) ObjectExecuteEvent(beneath, eventData, kind);
}

template <class Tag>
void TouchPassBase<Tag>::OnPointerDown(PointerEventData& eventData) {
  ClickTarget = engine::RefOf(PassEvent(eventData, EventKind::PointerDown));
  if (engine::Input::GetButtonDown("Submit"))
    ObjectExecuteEvent(PointerObject(eventData), eventData, EventKind::Submit);
  if (ClickTarget.get() == PointerObject(eventData)) ClickTarget = nullptr;
  ObjectExecuteEvent(Live(ClickTarget), eventData, EventKind::PointerDown);
}

template <class Tag>
void TouchPassBase<Tag>::OnPointerUp(PointerEventData& eventData) {
  SceneObject* target = Live(ClickTarget);
  if (target && target != PointerObject(eventData))
    ObjectExecuteEvent(target, eventData, EventKind::PointerUp);
}

template <class Tag>
void TouchPassBase<Tag>::OnPointerClick(PointerEventData& eventData) {
  SceneObject* beneath = PassEvent(eventData, EventKind::PointerClick);
  if (beneath && beneath == Live(ClickTarget))
    ObjectExecuteEvent(beneath, eventData, EventKind::PointerClick);
}

template <class Tag>
void TouchPassBase<Tag>::OnPointerEnter(PointerEventData& eventData) {
  PassUnless(eventData, EventKind::PointerEnter, PointerObject(eventData));
}

template <class Tag>
void TouchPassBase<Tag>::OnSelect(BaseEventData& eventData) {
  PassUnless(eventData, EventKind::Select, SelectedObject());
}

template <class Tag>
void TouchPassBase<Tag>::OnDeselect(BaseEventData& eventData) {
  PassUnless(eventData, EventKind::Deselect, SelectedObject());
}

template <class Tag>
void TouchPassBase<Tag>::OnSubmit(BaseEventData& eventData) {
  PassUnless(eventData, EventKind::Submit, SelectedObject());
}

template <class Tag>
void TouchPassBase<Tag>::OnMove(engine::AxisEventData& eventData) {
  PassUnless(eventData, EventKind::Move, SelectedObject());
}

template <class Tag>
void TouchPassBase<Tag>::OnInitializePotentialDrag(PointerEventData& eventData) {
  DragTarget = engine::RefOf(PassEvent(eventData, EventKind::InitializePotentialDrag));
  if (IsAlive(DragTarget) && DragTarget.get() != PointerObject(eventData))
    ObjectExecuteEvent(DragTarget.get(), eventData, EventKind::InitializePotentialDrag);
  else
    DragTarget = nullptr;
}

template <class Tag>
void TouchPassBase<Tag>::OnBeginDrag(PointerEventData& eventData) {
  if (!Live(DragTarget)) return;
  // Equal deltas count as vertical.
  CurrentDragType = std::fabs(eventData.delta.x) > std::fabs(eventData.delta.y)
                        ? DragType::Horizontal
                        : DragType::Vertical;
  if (PassDragType == DragType::Both || PassDragType == CurrentDragType)
    ObjectExecuteEvent(DragTarget.get(), eventData, EventKind::BeginDrag);
}

template <class Tag>
void TouchPassBase<Tag>::OnDrag(PointerEventData& eventData) {
  if (PointerObject(eventData) && Live(DragTarget))
    ObjectExecuteEvent(DragTarget.get(), eventData, EventKind::Drag);
}

template <class Tag>
void TouchPassBase<Tag>::OnEndDrag(PointerEventData& eventData) {
  ObjectExecuteEvent(Live(DragTarget), eventData, EventKind::EndDrag);
  DragTarget = nullptr;
  CurrentDragType = DragType::None;
}

template <class Tag>
void TouchPassBase<Tag>::OnScroll(PointerEventData& eventData) {
  SceneObject* pointer = PointerObject(eventData);
  if (!pointer) return;
  PassUnless(eventData, EventKind::Scroll, pointer);
}

template class TouchPassBase<UITouchPass>;
template class TouchPassBase<UITouchPassFilter>;

}  // namespace krodu
