#include "engine/ui/input_module.h"

#include "engine/core/scene_object.h"
#include "engine/core/time.h"
#include "engine/core/transform.h"
#include "engine/ui/event_system.h"

namespace engine {

KRODU_DEFINE_TYPE(StandaloneInputModule, "Engine.StandaloneInputModule",
                  {.singleInstance = true, .required = {&EventSystem::StaticType}})

void StandaloneInputModule::InjectPress(int pointerId, const Vector2& position,
                                        InputButton button) {
  pending_.push_back({Action::Press, pointerId, position, {}, button});
}

void StandaloneInputModule::InjectMove(int pointerId, const Vector2& position) {
  pending_.push_back({Action::Move, pointerId, position, {}, InputButton::Left});
}

void StandaloneInputModule::InjectRelease(int pointerId, const Vector2& position) {
  pending_.push_back({Action::Release, pointerId, position, {}, InputButton::Left});
}

void StandaloneInputModule::InjectScroll(int pointerId, const Vector2& position,
                                         const Vector2& delta) {
  pending_.push_back({Action::Scroll, pointerId, position, delta, InputButton::Left});
}

PointerEventData* StandaloneInputModule::GetPointerData(int pointerId) const {
  auto it = pointers_.find(pointerId);
  return it == pointers_.end() ? nullptr : it->second.get();
}

bool StandaloneInputModule::IsPointerOverSceneObject(int pointerId) const {
  for (auto& [id, data] : pointers_)
    if ((pointerId < 0 || id == pointerId) && IsAlive(data->pointerEnter)) return true;
  return false;
}

PointerEventData& StandaloneInputModule::Data(int pointerId) {
  auto& slot = pointers_[pointerId];
  if (!slot) {
    auto* system = sceneObject() ? sceneObject()->GetComponent<EventSystem>().get() : nullptr;
    slot = std::make_shared<PointerEventData>(system);
    slot->pointerId = pointerId;
  }
  return *slot;
}

void StandaloneInputModule::Process() {
  while (!pending_.empty()) {
    Pending p = pending_.front();
    pending_.pop_front();
    Data(p.pointerId);
    Ref<PointerEventData> keep = pointers_[p.pointerId];  // a handler may end the module
    PointerEventData& d = *keep;
    d.Reset();
    d.delta = p.action == Action::Press ? Vector2{} : p.position - d.position;
    d.position = p.position;
    d.scrollDelta = {};
    if (p.action == Action::Press) d.button = p.button;
    Raycast(d);
    switch (p.action) {
      case Action::Press:
        Press(d);
        break;
      case Action::Move:
        MovePointer(d);
        DragPointer(d);
        break;
      case Action::Release:
        Release(d);
        break;
      case Action::Scroll: {
        d.scrollDelta = p.scroll;
        SceneObject* handler = ExecuteEvents::GetEventHandler(
            d.pointerCurrentRaycast.sceneObject.get(), EventKind::Scroll);
        ExecuteEvents::ExecuteHierarchy(handler, d, EventKind::Scroll);
        break;
      }
    }
  }
}

void StandaloneInputModule::Raycast(PointerEventData& d) {
  const Ref<EventSystem> system = d.eventSystem();
  if (system)
    system->RaycastAll(d, hits_);
  else
    EventSystem::RaycastAllAt(d.position, hits_);
  d.pointerCurrentRaycast = hits_.empty() ? RaycastResult{} : hits_.front();
  hits_.clear();
}

void StandaloneInputModule::Press(PointerEventData& d) {
  Ref<SceneObject> over = d.pointerCurrentRaycast.sceneObject;
  d.eligibleForClick = true;
  d.delta = {};
  d.dragging = false;
  d.useDragThreshold = true;
  d.pressPosition = d.position;
  d.pointerPressRaycast = d.pointerCurrentRaycast;

  // Pressing elsewhere than the selection drops it.
  if (const Ref<EventSystem> system = d.eventSystem()) {
    SceneObject* selectable = ExecuteEvents::GetEventHandler(over.get(), EventKind::Select);
    if (selectable != system->currentSelectedSceneObject().get())
      system->SetSelectedSceneObject(nullptr, &d);
  }
  if (d.pointerEnter != over) HandleExitAndEnter(d, over);

  SceneObject* pressed = ExecuteEvents::ExecuteHierarchy(over.get(), d, EventKind::PointerDown);
  if (!pressed) pressed = ExecuteEvents::GetEventHandler(over.get(), EventKind::PointerClick);
  float now = Time::unscaledTime();
  Ref<SceneObject> pressedRef = RefOf(pressed);
  if (pressedRef && pressedRef == d.lastPress && now - d.clickTime < clickInterval)
    ++d.clickCount;
  else
    d.clickCount = 1;
  d.clickTime = now;
  d.lastPress = pressedRef;
  d.pointerPress = pressedRef;
  d.rawPointerPress = over;

  d.pointerDrag = RefOf(ExecuteEvents::GetEventHandler(over.get(), EventKind::Drag));
  if (d.pointerDrag)
    ExecuteEvents::Execute(d.pointerDrag.get(), d, EventKind::InitializePotentialDrag);
}

void StandaloneInputModule::Release(PointerEventData& d) {
  SceneObject* over = d.pointerCurrentRaycast.sceneObject.get();
  ExecuteEvents::Execute(d.pointerPress.get(), d, EventKind::PointerUp);
  SceneObject* clickHandler = ExecuteEvents::GetEventHandler(over, EventKind::PointerClick);
  if (d.pointerPress && d.pointerPress.get() == clickHandler && d.eligibleForClick)
    ExecuteEvents::Execute(d.pointerPress.get(), d, EventKind::PointerClick);
  else if (d.pointerDrag && d.dragging)
    ExecuteEvents::ExecuteHierarchy(over, d, EventKind::Drop);
  d.eligibleForClick = false;
  d.pointerPress = nullptr;
  d.rawPointerPress = nullptr;
  if (d.pointerDrag && d.dragging)
    ExecuteEvents::Execute(d.pointerDrag.get(), d, EventKind::EndDrag);
  d.dragging = false;
  d.pointerDrag = nullptr;
  // A touch that lifts leaves what it was over.
  HandleExitAndEnter(d, nullptr);
}

void StandaloneInputModule::MovePointer(PointerEventData& d) {
  HandleExitAndEnter(d, d.pointerCurrentRaycast.sceneObject);
}

void StandaloneInputModule::DragPointer(PointerEventData& d) {
  if (!d.IsPointerMoving() || !d.pointerDrag) return;
  if (!d.dragging) {
    const Ref<EventSystem> system = d.eventSystem();
    float threshold = system ? static_cast<float>(system->pixelDragThreshold) : 10.0f;
    if (!d.useDragThreshold ||
        (d.pressPosition - d.position).sqrMagnitude() >= threshold * threshold) {
      ExecuteEvents::Execute(d.pointerDrag.get(), d, EventKind::BeginDrag);
      d.dragging = true;
    }
  }
  if (!d.dragging) return;
  // A drag takes the press over from another element.
  if (d.pointerPress != d.pointerDrag) {
    ExecuteEvents::Execute(d.pointerPress.get(), d, EventKind::PointerUp);
    d.eligibleForClick = false;
    d.pointerPress = nullptr;
    d.rawPointerPress = nullptr;
  }
  if (d.pointerDrag) ExecuteEvents::Execute(d.pointerDrag.get(), d, EventKind::Drag);
}

void StandaloneInputModule::HandleExitAndEnter(PointerEventData& d,
                                               const Ref<SceneObject>& target) {
  Ref<SceneObject> newEnter = IsAlive(target) ? target : nullptr;
  if (!newEnter || !d.pointerEnter) {
    auto hovered = d.hovered;
    for (auto& h : hovered) ExecuteEvents::Execute(h.get(), d, EventKind::PointerExit);
    d.hovered.clear();
    if (!newEnter) {
      d.pointerEnter = nullptr;
      return;
    }
  }
  if (d.pointerEnter == newEnter) return;

  // Exits go up from the old element and enters up from the new one, each stopping at
  // the nearest object both lie under.
  Transform* common = nullptr;
  if (IsAlive(d.pointerEnter))
    for (Transform* a = d.pointerEnter->transform(); a && !common; a = a->parent())
      for (Transform* b = newEnter->transform(); b; b = b->parent())
        if (a == b) {
          common = a;
          break;
        }
  if (IsAlive(d.pointerEnter)) {
    for (Transform* t = d.pointerEnter->transform(); t && t != common; t = t->parent()) {
      ExecuteEvents::Execute(t->sceneObject(), d, EventKind::PointerExit);
      std::erase_if(d.hovered,
                    [&](const Ref<SceneObject>& h) { return h.get() == t->sceneObject(); });
    }
  }
  d.pointerEnter = newEnter;
  for (Transform* t = newEnter->transform(); t && t != common; t = t->parent()) {
    ExecuteEvents::Execute(t->sceneObject(), d, EventKind::PointerEnter);
    d.hovered.push_back(RefOf(t->sceneObject()));
  }
}

}  // namespace engine
