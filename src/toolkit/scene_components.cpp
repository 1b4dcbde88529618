#include "toolkit/scene_components.h"

#include <cmath>

#include <fmt/format.h>

#include "engine/core/error.h"
#include "engine/core/runtime.h"
#include "engine/core/time.h"
#include "engine/core/transform.h"
#include "engine/ui/rect_transform.h"

namespace krodu {

KRODU_DEFINE_TYPE(FpsUI, "FpsUI")
KRODU_DEFINE_TYPE(SceneObjectEvent, "SceneObjectEvent")

namespace {

// The active object at a path whose first name is a root of a loaded scene.
engine::Transform* FindFromRoots(std::string_view path) {
  std::string_view rootName = path.substr(0, path.find('/'));
  std::string_view rest = rootName.size() < path.size() ? path.substr(rootName.size() + 1) : "";
  engine::Runtime& runtime = engine::Runtime::Get();
  for (engine::Scene* scene : {&runtime.activeScene(), &runtime.keptScene()}) {
    for (const auto& root : scene->rootObjects()) {
      if (!engine::IsAlive(root) || root->name() != rootName) continue;
      engine::Transform* found = root->transform()->Find(rest);
      if (found && found->sceneObject()->activeInHierarchy()) return found;
    }
  }
  return nullptr;
}

}  // namespace

void FpsUI::InitUI() {
  fpsObj = engine::SceneObject::Create(kLabelName);
  engine::Transform* parent = FindFromRoots(kParentPath);
  if (!parent)
    throw engine::Exception(fmt::format("FpsUI: there is no active object at \"{}\"", kParentPath));
  auto rect = fpsObj->AddComponent<engine::RectTransform>();
  fpsObj->transform()->SetParent(parent, true);
  rect->sizeDelta = {200, 50};
  rect->pivot = {0, 0};
  rect->anchorMin = {0, 0};
  rect->anchorMax = {0, 0};
  rect->anchoredPosition = {25, 25};
  fpsObj->transform()->set_localScale({1, 1, 1});
  fpsText = fpsObj->AddComponent<engine::Text>();
  fpsText->alignment = engine::TextAnchor::LowerLeft;
  // The operating system's "Arial"; the text generator falls back when it is missing.
  auto font = std::make_shared<engine::Font>();
  font->set_name("Arial");
  fpsText->font = font;
  fpsText->raycastTarget = false;
  fpsText->fontStyle = engine::FontStyle::Bold;
  fpsText->fontSize = 24;
  fpsText->color = {0, 1, 0, 1};
}

void FpsUI::Update() {
  time += engine::Time::unscaledDeltaTime();
  frameCount += 1;
  if (time < 1) return;
  if (!engine::IsAlive(fpsText)) {
    // A missing parent is logged and the count goes on; the next second tries again.
    try {
      InitUI();
    } catch (...) {
      engine::LogCurrentException();
    }
  }
  float rate = static_cast<float>(frameCount) / time;
  time = 0;
  frameCount = 0;
  // Whole frames, halves rounded away from zero.
  if (engine::IsAlive(fpsText))
    fpsText->text = fmt::format("{}fps", static_cast<long long>(std::round(rate)));
}

void SceneObjectEvent::AddExitHandler(const engine::lua::LuaFunction& handler) {
  if (!handler.valid()) return;
  for (const auto& h : exitHandlers_)
    if (h.RawEquals(handler)) return;
  exitHandlers_.push_back(handler);
}

void SceneObjectEvent::RemoveExitHandler(const engine::lua::LuaFunction& handler) {
  std::erase_if(exitHandlers_, [&](const auto& h) { return h.RawEquals(handler); });
}

void SceneObjectEvent::OnDestroy() {
  // A copy: a handler may add or remove handlers while the others wait.
  std::vector<engine::lua::LuaFunction> handlers = exitHandlers_;
  for (const auto& h : handlers) {
    if (h.alive()) h.Call();  // a handler of a closed environment can no longer run
  }
}

bool PhysicUtil::Raycast(const engine::Ray& ray, engine::RaycastHit& hitInfo, float maxDistance,
                         int layerMask, engine::QueryTriggerInteraction queryTriggerInteraction) {
  return engine::Physics::Raycast(ray, hitInfo, maxDistance, layerMask, queryTriggerInteraction);
}

bool PhysicUtil::BoxCast(const engine::Vector3& center, const engine::Vector3& halfExtents,
                         const engine::Vector3& direction, engine::RaycastHit& hitInfo,
                         const engine::Quaternion& orientation, float maxDistance, int layerMask) {
  return engine::Physics::BoxCast(center, halfExtents, direction, hitInfo, orientation, maxDistance,
                                  layerMask);
}

}  // namespace krodu
