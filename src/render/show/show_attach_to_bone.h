#pragma once

#include <string>

#include "engine/core/component.h"
#include "engine/core/transform.h"
#include "engine/math/math.h"

namespace krodu {

// Places its object on a bone of the live skeleton after every per-frame update:
// position, rotation and scale, with offsets or a recorded relative matrix. Runs early
// (before the default order and the light rig) and in the editor too.
class ShowAttachToBone final : public engine::Behaviour {
  KRODU_OBJECT(ShowAttachToBone, engine::Behaviour)

 public:
  ShowAttachToBone() = default;

  std::string m_boneRelatedPath;              // below the ancestor the level picks
  int m_boneRelatedParentLevel = 0;           // parents to climb before the path is looked up
  engine::Vector3 m_positionOffset{0, 0, 0};  // world offset, position-only mode
  engine::Vector3 m_rotationOffset{0, 0, 0};  // degrees, after the bone's rotation
  engine::Vector3 m_scaleOffset{1, 1, 1};
  bool m_updatePosition = true;
  bool m_updateRotation = true;
  bool m_updateScale = true;
  bool m_updateAll = true;  // carried for authored stages, not read
  // This object relative to the bone, recorded in the editor. The zero matrix (never
  // recorded) counts as the identity.
  engine::Matrix4x4 m_initialRelativeMatrix = engine::Matrix4x4::zero();

  // Looks the bone up again when it is missing or `force` is set.
  void RefreshBoneTransform(bool force);
  // Follows the bone once; the light rig also calls it in its dynamic mode.
  void CustomLateUpdate();
  engine::Transform* boneTransform() const { return m_boneTransform.get(); }

 protected:
  void OnEnable() override;
  void LateUpdate() override;
  void OnTransformParentChanged() override;

 private:
  void UpdateScale(engine::Transform& transform);
  engine::Matrix4x4 Relative() const;

  engine::Ref<engine::Transform> m_boneTransform;
};

}  // namespace krodu
