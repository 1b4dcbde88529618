#include "render/show/show_attach_to_bone.h"

namespace krodu {

KRODU_DEFINE_TYPE(ShowAttachToBone, "ShowAttachToBone",
                  {.executionOrder = -200, .executeInEditMode = true})

void ShowAttachToBone::OnEnable() {
  RefreshBoneTransform(false);
}

void ShowAttachToBone::LateUpdate() {
  CustomLateUpdate();
}

void ShowAttachToBone::OnTransformParentChanged() {
  RefreshBoneTransform(true);
}

engine::Matrix4x4 ShowAttachToBone::Relative() const {
  // An unrecorded matrix would send the object to the bone's origin with no scale.
  return m_initialRelativeMatrix == engine::Matrix4x4::zero() ? engine::Matrix4x4::identity()
                                                              : m_initialRelativeMatrix;
}

void ShowAttachToBone::RefreshBoneTransform(bool force) {
  if (engine::IsAlive(m_boneTransform) && !force) return;
  m_boneTransform = nullptr;
  if (m_boneRelatedParentLevel <= 0 && m_boneRelatedPath.empty()) return;
  engine::Transform* ancestor = transform();
  for (int i = 0; i < m_boneRelatedParentLevel && ancestor->parent(); ++i)
    ancestor = ancestor->parent();
  m_boneTransform = engine::RefOf(ancestor->Find(m_boneRelatedPath));
}

void ShowAttachToBone::CustomLateUpdate() {
  if (!engine::IsAlive(m_boneTransform)) RefreshBoneTransform(false);
  if (!engine::IsAlive(m_boneTransform)) return;
  engine::Transform& self = *transform();
  const engine::Transform& bone = *m_boneTransform;
  if (m_updatePosition && m_updateRotation) {
    const engine::Matrix4x4 m = bone.localToWorldMatrix() * Relative();
    self.SetPositionAndRotation(m.GetPosition(), m.rotation());
    if (m_updateScale) UpdateScale(self);
    return;
  }
  if (m_updatePosition) self.set_position(bone.position() + m_positionOffset);
  if (m_updateRotation)
    self.set_rotation(bone.rotation() * engine::Quaternion::Euler(m_rotationOffset));
  if (m_updateScale) UpdateScale(self);
}

void ShowAttachToBone::UpdateScale(engine::Transform& target) {
  const engine::Vector3 p =
      target.parent() ? target.parent()->lossyScale() : engine::Vector3::one();
  const engine::Matrix4x4 m = m_boneTransform->localToWorldMatrix() * Relative();
  engine::Vector3 scale;
  for (int i = 0; i < 3; ++i) {
    const engine::Vector4 c = m.GetColumn(i);
    const float length = engine::Vector3{c.x, c.y, c.z}.magnitude();
    scale[i] = p[i] == 0 ? 0 : length * m_scaleOffset[i] / p[i];
  }
  target.set_localScale(scale);
}

}  // namespace krodu
