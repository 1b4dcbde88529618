#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/core/component.h"
#include "engine/math/math.h"

namespace engine {

// Position, rotation and scale of a scene object, and its place in the hierarchy.
// Children are owned by their parent's transform; roots by their scene.
//
// The world pose (matrix, its inverse, position, rotation, lossy scale) is kept once made.
// A write bumps the pose epoch and marks only the written transform; a read checks, once
// per check epoch, that the parent's pose is the one the cache was made against (each
// transform carries the epoch its pose last changed in), so a move costs the same however
// many descendants the transform has, and reads in a frame without writes do no work. Only
// a write to a transform with children starts a check epoch: a leaf's move is its own.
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
  void set_localPosition(const Vector3& value) {
    localPosition_ = value;
    LocalChanged();
  }
  const Quaternion& localRotation() const { return localRotation_; }
  void set_localRotation(const Quaternion& value) {
    localRotation_ = value;
    LocalChanged();
  }
  const Vector3& localScale() const { return localScale_; }
  void set_localScale(const Vector3& value) {
    localScale_ = value;
    LocalChanged();
  }
  Vector3 localEulerAngles() const { return localRotation_.eulerAngles(); }
  void set_localEulerAngles(const Vector3& e) {
    set_localRotation(Quaternion::Euler(e.x, e.y, e.z));
  }

  Vector3 position() const;
  void set_position(const Vector3& value);
  Quaternion rotation() const;
  void set_rotation(const Quaternion& value);
  Vector3 eulerAngles() const { return rotation().eulerAngles(); }
  void set_eulerAngles(const Vector3& e) { set_rotation(Quaternion::Euler(e.x, e.y, e.z)); }
  Vector3 lossyScale() const;
  void SetPositionAndRotation(const Vector3& position, const Quaternion& rotation);

  // Changes whenever the world pose may have changed; bumped by every write anywhere.
  uint64_t poseVersion() const {
    Fresh();
    return changedIn_;
  }
  static uint64_t poseEpoch() { return poseEpoch_; }

  // Asks for what a read or a write of the pose touches (see engine::Prefetch).
  void PrefetchPose() const { PrefetchFieldsUpTo(&toLocal_); }
  // The same for a read of the local-to-world matrix alone.
  void PrefetchWorldMatrix() const { PrefetchFieldsUpTo(&rotation_); }
  // The same for a write of the local pose alone.
  void PrefetchLocalPose() const { PrefetchFieldsUpTo(&checkedIn_); }

  Matrix4x4 localToWorldMatrix() const { return ToWorld(); }
  Matrix4x4 worldToLocalMatrix() const { return ToLocal(); }

  Vector3 forward() const { return rotation() * Vector3::forward(); }
  Vector3 right() const { return rotation() * Vector3::right(); }
  Vector3 up() const { return rotation() * Vector3::up(); }

  Vector3 TransformPoint(const Vector3& p) const { return ToWorld().MultiplyPoint3x4(p); }
  Vector3 InverseTransformPoint(const Vector3& p) const { return ToLocal().MultiplyPoint3x4(p); }
  Vector3 TransformDirection(const Vector3& d) const { return rotation() * d; }
  Vector3 InverseTransformDirection(const Vector3& d) const;
  Vector3 TransformVector(const Vector3& v) const { return ToWorld().MultiplyVector(v); }
  Vector3 InverseTransformVector(const Vector3& v) const { return ToLocal().MultiplyVector(v); }

  void Translate(const Vector3& delta, bool worldSpace = false);
  void Rotate(const Vector3& eulerDegrees, bool worldSpace = false);
  void LookAt(const Vector3& target, const Vector3& worldUp = Vector3::up());

 private:
  friend class SceneObject;
  friend class Runtime;

  // The pose cache: Fresh() drops what the epoch's writes have made stale; each value is
  // then made on first read.
  enum Made : uint8_t { kToWorld = 1, kToLocal = 2, kPosition = 4, kRotation = 8, kScale = 16 };
  void LocalChanged() {
    localDirty_ = true;
    ++poseEpoch_;
    // A transform with children moves their world poses too, so every cached pose is
    // checked again; a leaf's move is its own, and only the leaf looks again.
    if (!hasChildren_)
      checkedIn_ = 0;
    else
      ++checkEpoch_;
  }
  void Fresh() const;
  const Matrix4x4& ToWorld() const;
  const Matrix4x4& ToLocal() const;
  // Parent links change only here, so that the pose and sibling caches follow.
  void SetParentLink(Transform* parent);
  void ChildrenChanged();

  // What a frame reads most comes first, together.
  Vector3 localPosition_{};
  Quaternion localRotation_ = Quaternion::identity();
  Vector3 localScale_{1, 1, 1};
  Transform* parent_ = nullptr;

  static uint64_t poseEpoch_;   // bumped by every local write and parent change
  static uint64_t checkEpoch_;  // bumped by those that can move other transforms
  mutable bool localDirty_ = true;
  bool hasChildren_ = false;  // !children_.empty(), beside the fields a write touches
  mutable uint8_t made_ = 0;
  mutable uint64_t checkedIn_ = 0;        // the check epoch Fresh() last ran in; 0: none
  mutable uint64_t changedIn_ = 0;        // the epoch the world pose last changed in
  mutable uint64_t parentChangedIn_ = 0;  // the parent's changedIn_ the cache was made against
  mutable Matrix4x4 toWorld_;
  mutable Quaternion rotation_;
  mutable Vector3 position_, scale_;
  mutable Matrix4x4 toLocal_;

  std::vector<Ref<SceneObject>> children_;

  // Sibling indices, numbered for a whole list at once when it has changed.
  uint64_t childrenVersion_ = 0;
  mutable uint64_t numberedIn_ = ~uint64_t{0};
  mutable int siblingIndex_ = 0;
};

}  // namespace engine
