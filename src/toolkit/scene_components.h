#pragma once

#include <vector>

#include "engine/core/component.h"
#include "engine/core/scene_object.h"
#include "engine/lua/value.h"
#include "engine/physics/components.h"
#include "engine/ui/text.h"

namespace krodu {

// A frame-rate counter: a green label in a corner of the UI, refreshed once a second.
class FpsUI final : public engine::Behaviour {
  KRODU_OBJECT(FpsUI, engine::Behaviour)

 public:
  static constexpr const char* kLabelName = "fpsofnode";
  static constexpr const char* kParentPath = "Canvas/pop/3";

  engine::Ref<engine::Text> fpsText;
  float time = 0;
  int frameCount = 0;
  engine::Ref<engine::SceneObject> fpsObj;

  // Makes the label under the UI object at kParentPath; raises when there is none
  // (the new object is made all the same).
  void InitUI();

 protected:
  void Awake() override { InitUI(); }
  void Update() override;
};

// Calls script functions when its object is destroyed.
class SceneObjectEvent final : public engine::Behaviour {
  KRODU_OBJECT(SceneObjectEvent, engine::Behaviour)

 public:
  // A set: the same function added twice is kept once, in the order first added.
  void AddExitHandler(const engine::lua::LuaFunction& handler);
  void RemoveExitHandler(const engine::lua::LuaFunction& handler);
  const std::vector<engine::lua::LuaFunction>& exitHandlers() const { return exitHandlers_; }

 protected:
  // Each handler with no arguments, in order; one that raises stops the rest.
  void OnDestroy() override;

 private:
  std::vector<engine::lua::LuaFunction> exitHandlers_;
};

// The physics ray cast and box cast in the form the scripts call; they only forward.
class PhysicUtil {
 public:
  PhysicUtil() = default;
  static bool Raycast(const engine::Ray& ray, engine::RaycastHit& hitInfo, float maxDistance,
                      int layerMask, engine::QueryTriggerInteraction queryTriggerInteraction);
  static bool BoxCast(const engine::Vector3& center, const engine::Vector3& halfExtents,
                      const engine::Vector3& direction, engine::RaycastHit& hitInfo,
                      const engine::Quaternion& orientation, float maxDistance, int layerMask);
};

}  // namespace krodu
