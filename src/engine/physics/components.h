#pragma once

#include <cstdint>

#include "engine/core/component.h"
#include "engine/kinds/value_kind.h"
#include "engine/math/math.h"

namespace engine {

class SceneObject;

// A 3D shape that other colliders touch; the kinds differ in the shape.
class Collider : public Component {
  KRODU_OBJECT(Collider, Component)

 public:
  bool enabled = true;
  bool isTrigger = false;

 protected:
  Collider() = default;
};

class BoxCollider final : public Collider {
  KRODU_OBJECT(BoxCollider, Collider)

 public:
  Vector3 center{};
  Vector3 size{1, 1, 1};
};

// Takes its shape from a mesh.
class MeshCollider final : public Collider {
  KRODU_OBJECT(MeshCollider, Collider)

 public:
  bool convex = false;
};

// A flat shape in the 2D world.
class Collider2D : public Component {
  KRODU_OBJECT(Collider2D, Component)

 public:
  bool enabled = true;
  bool isTrigger = false;
  Vector2 offset{};

 protected:
  Collider2D() = default;
};

class BoxCollider2D final : public Collider2D {
  KRODU_OBJECT(BoxCollider2D, Collider2D)

 public:
  Vector2 size{1, 1};
};

class PolygonCollider2D final : public Collider2D {
  KRODU_OBJECT(PolygonCollider2D, Collider2D)
};

// The motions a rigid body is kept from, as flags.
enum class RigidbodyConstraints : int32_t {
  None = 0,
  FreezePositionX = 2,
  FreezePositionY = 4,
  FreezePositionZ = 8,
  FreezeRotationX = 16,
  FreezeRotationY = 32,
  FreezeRotationZ = 64,
  FreezePosition = FreezePositionX | FreezePositionY | FreezePositionZ,
  FreezeRotation = FreezeRotationX | FreezeRotationY | FreezeRotationZ,
  FreezeAll = FreezePosition | FreezeRotation,
};
constexpr RigidbodyConstraints operator|(RigidbodyConstraints a, RigidbodyConstraints b) {
  return static_cast<RigidbodyConstraints>(static_cast<int32_t>(a) | static_cast<int32_t>(b));
}
constexpr RigidbodyConstraints operator&(RigidbodyConstraints a, RigidbodyConstraints b) {
  return static_cast<RigidbodyConstraints>(static_cast<int32_t>(a) & static_cast<int32_t>(b));
}
constexpr bool HasFlag(RigidbodyConstraints flags, RigidbodyConstraints flag) {
  return (flags & flag) == flag;
}
template <>
const TypeInfo& StaticTypeOf<RigidbodyConstraints>();

// Moves its object by the 3D physics.
class Rigidbody final : public Component {
  KRODU_OBJECT(Rigidbody, Component)

 public:
  float mass = 1;
  bool useGravity = true;
  bool isKinematic = false;
  Vector3 velocity{};
  RigidbodyConstraints constraints = RigidbodyConstraints::None;
};

// Moves its object by the 2D physics.
class Rigidbody2D final : public Component {
  KRODU_OBJECT(Rigidbody2D, Component)

 public:
  float mass = 1;
  float gravityScale = 1;
  bool isKinematic = false;
  Vector2 velocity{};
};

// What the 3D physics reports of one contact: the other collider, its body, and how
// fast the two met.
class Collision {
 public:
  Ref<Collider> collider;
  Ref<Rigidbody> rigidbody;
  Vector3 relativeVelocity{};

  // The object of the other collider; null when it is gone.
  SceneObject* sceneObject() const;
};
template <>
const TypeInfo& StaticTypeOf<Collision>();

// The settings and queries of the 3D physics; never made.
class Physics final : public Object {
  KRODU_OBJECT(Physics, Object)

 public:
  static constexpr int kIgnoreRaycastLayer = 1 << 2;
  static constexpr int kDefaultRaycastLayers = ~kIgnoreRaycastLayer;

  static Vector3 gravity();
  static void set_gravity(const Vector3& gravity);

 protected:
  Physics() = default;
};

}  // namespace engine
