#pragma once

#include "engine/core/component.h"
#include "engine/core/transform.h"

namespace krodu {

// Hands this object's camera to every fish shadow below `rootTransform` (inactive ones
// too) that asks for one and has none.
class AutoAssignShowCamera final : public engine::Behaviour {
  KRODU_OBJECT(AutoAssignShowCamera, engine::Behaviour)

 public:
  engine::Ref<engine::Transform> rootTransform;

  void AssignCameraToTargets();

 protected:
  void Update() override { AssignCameraToTargets(); }
};

}  // namespace krodu
