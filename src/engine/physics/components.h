#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/value_kind.h"
#include "engine/math/math.h"

namespace engine {

class Mesh;
class SceneObject;
class Transform;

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

class SphereCollider final : public Collider {
  KRODU_OBJECT(SphereCollider, Collider)

 public:
  Vector3 center{};
  float radius = 0.5f;
};

// Takes its shape from a mesh. Queries see the mesh's local bounds, as a box turned and
// scaled with the object: the program only casts against such colliders to pick
// objects, never for contacts with the triangles.
class MeshCollider final : public Collider {
  KRODU_OBJECT(MeshCollider, Collider)

 public:
  bool convex = false;
  Ref<Mesh> sharedMesh;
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

class CircleCollider2D final : public Collider2D {
  KRODU_OBJECT(CircleCollider2D, Collider2D)

 public:
  float radius = 0.5f;
};

// One closed outline, in the object's local plane; any winding, convex or not.
class PolygonCollider2D final : public Collider2D {
  KRODU_OBJECT(PolygonCollider2D, Collider2D)

 public:
  std::vector<Vector2> points;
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

// A half-line from an origin; the direction is kept normalised.
struct Ray {
  Vector3 origin{};
  Vector3 direction{0, 0, 1};

  Ray() = default;
  Ray(const Vector3& o, const Vector3& d) : origin(o), direction(d.normalized()) {}
  Vector3 GetPoint(float distance) const { return origin + direction * distance; }
};
template <>
const TypeInfo& StaticTypeOf<Ray>();

// Whether a query sees trigger colliders: as Physics::queriesHitTriggers says, never,
// or always.
enum class QueryTriggerInteraction : int32_t { UseGlobal = 0, Ignore = 1, Collide = 2 };
template <>
const TypeInfo& StaticTypeOf<QueryTriggerInteraction>();

// Where a 3D query met a collider: the point on its surface, the surface normal there,
// and how far along the query it lies. No collider means no hit.
struct RaycastHit {
  Vector3 point{};
  Vector3 normal{};
  float distance = 0;
  Ref<Collider> collider;

  // The hit collider's transform; null without one.
  Transform* transform() const;
};
template <>
const TypeInfo& StaticTypeOf<RaycastHit>();

// The settings and queries of the 3D physics; never made.
//
// Queries see the enabled colliders of objects active in the hierarchy whose layer is in
// the mask. A query that starts inside a collider (or a cast box that already overlaps
// one) does not report it. Casts give hits sorted by distance, nearest first.
class Physics final : public Object {
  KRODU_OBJECT(Physics, Object)

 public:
  static constexpr int kIgnoreRaycastLayer = 1 << 2;
  static constexpr int kDefaultRaycastLayers = ~kIgnoreRaycastLayer;
  static constexpr int kAllLayers = ~0;

  static Vector3 gravity();
  static void set_gravity(const Vector3& gravity);
  // Whether queries asked with UseGlobal see triggers.
  static bool queriesHitTriggers();
  static void set_queriesHitTriggers(bool hit);

  static bool Raycast(const Ray& ray, RaycastHit& hitInfo, float maxDistance = mathf::kInfinity,
                      int layerMask = kDefaultRaycastLayers,
                      QueryTriggerInteraction query = QueryTriggerInteraction::UseGlobal);
  static bool Raycast(const Vector3& origin, const Vector3& direction, RaycastHit& hitInfo,
                      float maxDistance = mathf::kInfinity, int layerMask = kDefaultRaycastLayers,
                      QueryTriggerInteraction query = QueryTriggerInteraction::UseGlobal);
  static std::vector<RaycastHit> RaycastAll(
      const Ray& ray, float maxDistance = mathf::kInfinity, int layerMask = kDefaultRaycastLayers,
      QueryTriggerInteraction query = QueryTriggerInteraction::UseGlobal);

  // Sweeps the box (centre, half extents, rotation) along the direction.
  static bool BoxCast(const Vector3& center, const Vector3& halfExtents, const Vector3& direction,
                      RaycastHit& hitInfo, const Quaternion& orientation = Quaternion::identity(),
                      float maxDistance = mathf::kInfinity, int layerMask = kDefaultRaycastLayers,
                      QueryTriggerInteraction query = QueryTriggerInteraction::UseGlobal);
  static std::vector<RaycastHit> BoxCastAll(
      const Vector3& center, const Vector3& halfExtents, const Vector3& direction,
      const Quaternion& orientation = Quaternion::identity(), float maxDistance = mathf::kInfinity,
      int layerMask = kDefaultRaycastLayers,
      QueryTriggerInteraction query = QueryTriggerInteraction::UseGlobal);

 protected:
  Physics() = default;
};

// Where a 2D query met a collider. Converts to false when nothing was hit.
struct RaycastHit2D {
  Vector2 point{};
  Vector2 normal{};
  float distance = 0;
  float fraction = 0;  // distance as a share of the query's length (0 for an endless one)
  Ref<Collider2D> collider;

  Transform* transform() const;
  explicit operator bool() const { return collider != nullptr; }
};
template <>
const TypeInfo& StaticTypeOf<RaycastHit2D>();

// The queries of the 2D physics, in the world's xy plane; never made.
//
// Shapes are the colliders' outlines placed by their transforms and seen from the front
// (z dropped). Unlike the 3D queries, a ray that starts inside a shape hits it at once:
// distance 0, at the origin, with the normal against the ray.
class Physics2D final : public Object {
  KRODU_OBJECT(Physics2D, Object)

 public:
  static constexpr int kDefaultRaycastLayers = Physics::kDefaultRaycastLayers;
  static constexpr int kAllLayers = ~0;

  static bool queriesHitTriggers();
  static void set_queriesHitTriggers(bool hit);

  static RaycastHit2D Raycast(const Vector2& origin, const Vector2& direction,
                              float distance = mathf::kInfinity,
                              int layerMask = kDefaultRaycastLayers);
  static std::vector<RaycastHit2D> RaycastAll(const Vector2& origin, const Vector2& direction,
                                              float distance = mathf::kInfinity,
                                              int layerMask = kDefaultRaycastLayers);
  // The first collider (in scene order) whose shape holds the point; edges count.
  static Ref<Collider2D> OverlapPoint(const Vector2& point, int layerMask = kAllLayers);

 protected:
  Physics2D() = default;
};

}  // namespace engine
