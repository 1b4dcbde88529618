#pragma once

#include <string_view>
#include <vector>

#include "engine/core/component.h"
#include "engine/math/math.h"

namespace engine {

// Position, rotation and scale of a scene object, and its place in the hierarchy.
// Children are owned by their parent's transform; roots by their scene.
class Transform final : public Component {
  KRODU_OBJECT(Transform, Component)

 public:
  Transform() = default;
  ~Transform() override;

  Transform* parent() const { return parent_; }
  Transform* root() const;
  // worldPositionStays keeps the world pose; otherwise the local pose is kept.
  void SetParent(Transform* parent, bool worldPositionStays = true);
  int childCount() const { return static_cast<int>(children_.size()); }
  Transform* GetChild(int index) const;
  int GetSiblingIndex() const;
  void SetSiblingIndex(int index);
  void SetAsFirstSibling() { SetSiblingIndex(0); }
  void SetAsLastSibling();
  bool IsChildOf(const Transform* parent) const;
  // "a/b": one level per name, inactive objects included; "" is this transform.
  Transform* Find(std::string_view path) const;

  const Vector3& localPosition() const { return localPosition_; }
  void set_localPosition(const Vector3& value) { localPosition_ = value; }
  const Quaternion& localRotation() const { return localRotation_; }
  void set_localRotation(const Quaternion& value) { localRotation_ = value; }
  const Vector3& localScale() const { return localScale_; }
  void set_localScale(const Vector3& value) { localScale_ = value; }
  Vector3 localEulerAngles() const { return localRotation_.eulerAngles(); }
  void set_localEulerAngles(const Vector3& e) { localRotation_ = Quaternion::Euler(e.x, e.y, e.z); }

  Vector3 position() const;
  void set_position(const Vector3& value);
  Quaternion rotation() const;
  void set_rotation(const Quaternion& value);
  Vector3 eulerAngles() const { return rotation().eulerAngles(); }
  void set_eulerAngles(const Vector3& e) { set_rotation(Quaternion::Euler(e.x, e.y, e.z)); }
  Vector3 lossyScale() const;
  void SetPositionAndRotation(const Vector3& position, const Quaternion& rotation);

  Matrix4x4 localToWorldMatrix() const;
  Matrix4x4 worldToLocalMatrix() const;

  Vector3 forward() const { return rotation() * Vector3::forward(); }
  Vector3 right() const { return rotation() * Vector3::right(); }
  Vector3 up() const { return rotation() * Vector3::up(); }

  Vector3 TransformPoint(const Vector3& p) const;
  Vector3 InverseTransformPoint(const Vector3& p) const;
  Vector3 TransformDirection(const Vector3& d) const { return rotation() * d; }
  Vector3 InverseTransformDirection(const Vector3& d) const;
  Vector3 TransformVector(const Vector3& v) const;
  Vector3 InverseTransformVector(const Vector3& v) const;

  void Translate(const Vector3& delta, bool worldSpace = false);
  void Rotate(const Vector3& eulerDegrees, bool worldSpace = false);
  void LookAt(const Vector3& target, const Vector3& worldUp = Vector3::up());

 private:
  friend class SceneObject;
  friend class Runtime;

  Vector3 localPosition_{};
  Quaternion localRotation_ = Quaternion::identity();
  Vector3 localScale_{1, 1, 1};
  Transform* parent_ = nullptr;
  std::vector<Ref<SceneObject>> children_;
};

}  // namespace engine
