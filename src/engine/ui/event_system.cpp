#include "engine/ui/event_system.h"

#include <fmt/format.h>

#include "engine/core/log.h"
#include "engine/core/runtime.h"
#include "engine/core/scene_object.h"
#include "engine/ui/input_module.h"

namespace engine {

KRODU_DEFINE_TYPE(EventSystem, "Engine.EventSystem", {.singleInstance = true})

namespace {
std::vector<EventSystem*>& Systems() {
  static std::vector<EventSystem*>* list = [] {
    Runtime::AddResetHook([] { Systems().clear(); });
    return new std::vector<EventSystem*>();
  }();
  return *list;
}
}  // namespace

EventSystem* EventSystem::current() {
  return Systems().empty() ? nullptr : Systems().back();
}

void EventSystem::OnEnable() {
  std::erase(Systems(), this);
  Systems().push_back(this);
}

void EventSystem::OnDisable() {
  std::erase(Systems(), this);
}

Ref<SceneObject> EventSystem::currentSelectedSceneObject() const {
  return IsAlive(selected_) ? selected_ : nullptr;
}

void EventSystem::SetSelectedSceneObject(const Ref<SceneObject>& selected,
                                         BaseEventData* eventData) {
  if (selecting_) {
    Log::Error(fmt::format("Attempting to select {} while already selecting an object.",
                           selected ? selected->name() : std::string("nothing")));
    return;
  }
  if (selected == selected_) return;
  selecting_ = true;
  BaseEventData fallback(this);
  BaseEventData& data = eventData ? *eventData : fallback;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{selecting_};
  ExecuteEvents::Execute(selected_.get(), data, EventKind::Deselect);
  selected_ = selected;
  ExecuteEvents::Execute(selected_.get(), data, EventKind::Select);
}

void EventSystem::RaycastAll(const PointerEventData& eventData,
                             std::vector<RaycastResult>& results) const {
  RaycastAllAt(eventData.position, results);
}

bool EventSystem::IsPointerOverSceneObject(int pointerId) const {
  auto module = sceneObject() ? sceneObject()->GetComponent<StandaloneInputModule>() : nullptr;
  return module && module->IsPointerOverSceneObject(pointerId);
}

void EventSystem::Update() {
  if (current() != this) return;
  if (auto selected = currentSelectedSceneObject()) {
    BaseEventData data(this);
    ExecuteEvents::Execute(selected.get(), data, EventKind::UpdateSelected);
  }
  auto module = sceneObject()->GetComponent<StandaloneInputModule>();
  if (module && module->isActiveAndEnabled()) module->Process();
}

}  // namespace engine
