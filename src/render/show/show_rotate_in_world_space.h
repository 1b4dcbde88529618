#pragma once

#include "engine/core/component.h"
#include "engine/math/math.h"

namespace krodu {

// Gives its object a world rotation of its own, whatever the parent does: a fixed or
// spinning orientation, or a rotation set from outside. Runs early and in the editor.
class ShowRotateInWorldSpace final : public engine::Behaviour {
  KRODU_OBJECT(ShowRotateInWorldSpace, engine::Behaviour)

 public:
  ShowRotateInWorldSpace() = default;

  engine::Vector3 initAngle{0, 0, 0};       // degrees
  engine::Vector3 speedPerSecond{0, 0, 0};  // degrees per second, play mode only
  bool useQuaternionDirectly = false;
  bool executeInUpdate = false;  // turn in the per-frame update instead of after it

  void SetRotateQuaternion(const engine::Quaternion& rotation) { m_Quaternion = rotation; }
  // Turns once; the light rig also calls it outside play mode.
  void Step();
  const engine::Vector3& currentAngle() const { return m_CurrentAngle; }

 protected:
  void OnEnable() override;
  void Update() override;
  void LateUpdate() override;

 private:
  engine::Vector3 m_CurrentAngle{0, 0, 0};
  engine::Quaternion m_Quaternion = engine::Quaternion::identity();
};

}  // namespace krodu
