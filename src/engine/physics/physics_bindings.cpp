#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/lua/bind.h"
#include "engine/physics/components.h"
#include "engine/physics/kinds.h"
#include "engine/physics/physics_marshal.h"
#include "engine/render/mesh.h"

namespace engine::lua {

namespace {

// Colliders, 3D and 2D.
void BindColliders() {
  Class<Collider, Component>("Engine.Collider")
      .Field("enabled", &Collider::enabled)
      .Field("isTrigger", &Collider::isTrigger);
  Class<BoxCollider, Collider>("Engine.BoxCollider")
      .Field("center", &BoxCollider::center)
      .Field("size", &BoxCollider::size);
  Class<SphereCollider, Collider>("Engine.SphereCollider")
      .Field("center", &SphereCollider::center)
      .Field("radius", &SphereCollider::radius);
  Class<MeshCollider, Collider>("Engine.MeshCollider")
      .Field("convex", &MeshCollider::convex)
      .Field("sharedMesh", &MeshCollider::sharedMesh);
  Class<Collider2D, Component>("Engine.Collider2D")
      .Field("enabled", &Collider2D::enabled)
      .Field("isTrigger", &Collider2D::isTrigger)
      .Field("offset", &Collider2D::offset);
  Class<BoxCollider2D, Collider2D>("Engine.BoxCollider2D").Field("size", &BoxCollider2D::size);
  Class<CircleCollider2D, Collider2D>("Engine.CircleCollider2D")
      .Field("radius", &CircleCollider2D::radius);
  Class<PolygonCollider2D, Collider2D>("Engine.PolygonCollider2D")
      .Field("points", &PolygonCollider2D::points);
}

// Rigid bodies and their constraints.
void BindRigidbodies() {
  Class<Rigidbody, Component>("Engine.Rigidbody");
  Class<Rigidbody2D, Component>("Engine.Rigidbody2D");
  using RC = RigidbodyConstraints;
  Enum<RC>("Engine.RigidbodyConstraints", {{"None", RC::None},
                                           {"FreezePositionX", RC::FreezePositionX},
                                           {"FreezePositionY", RC::FreezePositionY},
                                           {"FreezePositionZ", RC::FreezePositionZ},
                                           {"FreezeRotationX", RC::FreezeRotationX},
                                           {"FreezeRotationY", RC::FreezeRotationY},
                                           {"FreezeRotationZ", RC::FreezeRotationZ},
                                           {"FreezePosition", RC::FreezePosition},
                                           {"FreezeRotation", RC::FreezeRotation},
                                           {"FreezeAll", RC::FreezeAll}});
}

// What the queries take and give: rays, hits, collisions.
void BindQueryRecords() {
  // A record the scripts only read.
  Class<Collision>("Engine.Collision")
      .Property("collider", [](const Collision& c) { return c.collider; })
      .Property("rigidbody", [](const Collision& c) { return c.rigidbody; })
      .Property("sceneObject", [](const Collision& c) { return c.sceneObject(); })
      .Property("relativeVelocity", [](const Collision& c) { return c.relativeVelocity; });

  using QTI = QueryTriggerInteraction;
  Enum<QTI>("Engine.QueryTriggerInteraction",
            {{"UseGlobal", QTI::UseGlobal}, {"Ignore", QTI::Ignore}, {"Collide", QTI::Collide}});
  Class<Ray>("Engine.Ray")
      .Factory([](const Vector3& origin, const Vector3& direction) {
        return std::make_shared<Ray>(origin, direction);
      })
      .Property(
          "origin", [](const Ray& r) { return r.origin; },
          [](Ray& r, const Vector3& v) { r.origin = v; })
      .Property(
          "direction", [](const Ray& r) { return r.direction; },
          [](Ray& r, const Vector3& v) { r.direction = v.normalized(); })
      .Method("GetPoint", &Ray::GetPoint);
  Class<RaycastHit>("Engine.RaycastHit")
      .ReadOnlyField("point", &RaycastHit::point)
      .ReadOnlyField("normal", &RaycastHit::normal)
      .ReadOnlyField("distance", &RaycastHit::distance)
      .Property("collider", [](const RaycastHit& h) { return h.collider; })
      .Property("transform", [](const RaycastHit& h) { return h.transform(); });
  Class<RaycastHit2D>("Engine.RaycastHit2D")
      .ReadOnlyField("point", &RaycastHit2D::point)
      .ReadOnlyField("normal", &RaycastHit2D::normal)
      .ReadOnlyField("distance", &RaycastHit2D::distance)
      .ReadOnlyField("fraction", &RaycastHit2D::fraction)
      .Property("collider", [](const RaycastHit2D& h) { return h.collider; })
      .Property("transform", [](const RaycastHit2D& h) { return h.transform(); });
}

// The ray, box and point queries.
void BindQueries() {
  using QTI = QueryTriggerInteraction;
  // Left-out trailing arguments take the engine's defaults; the hit follows the flag.
  auto maxOr = [](std::optional<float> d) { return d.value_or(mathf::kInfinity); };
  auto maskOr = [](std::optional<int> m) { return m.value_or(Physics::kDefaultRaycastLayers); };
  auto queryOr = [](std::optional<QTI> q) { return q.value_or(QTI::UseGlobal); };
  Class<Physics, Object>("Engine.Physics")
      .StaticProperty("gravity", &Physics::gravity, &Physics::set_gravity)
      .StaticProperty("queriesHitTriggers", &Physics::queriesHitTriggers,
                      &Physics::set_queriesHitTriggers)
      .Constant("IgnoreRaycastLayer", Physics::kIgnoreRaycastLayer)
      .Constant("DefaultRaycastLayers", Physics::kDefaultRaycastLayers)
      .Constant("AllLayers", Physics::kAllLayers)
      .Static("Raycast",
              [=](const Ray& ray, RaycastHit& hit, std::optional<float> maxDistance,
                  std::optional<int> layerMask, std::optional<QTI> query) {
                return Physics::Raycast(ray, hit, maxOr(maxDistance), maskOr(layerMask),
                                        queryOr(query));
              })
      .Static("RaycastAll",
              [=](const Ray& ray, std::optional<float> maxDistance, std::optional<int> layerMask,
                  std::optional<QTI> query) {
                return Physics::RaycastAll(ray, maxOr(maxDistance), maskOr(layerMask),
                                           queryOr(query));
              })
      .Static("BoxCast",
              [=](const Vector3& center, const Vector3& halfExtents, const Vector3& direction,
                  RaycastHit& hit, std::optional<Quaternion> orientation,
                  std::optional<float> maxDistance, std::optional<int> layerMask,
                  std::optional<QTI> query) {
                return Physics::BoxCast(center, halfExtents, direction, hit,
                                        orientation.value_or(Quaternion::identity()),
                                        maxOr(maxDistance), maskOr(layerMask), queryOr(query));
              })
      .Static("BoxCastAll",
              [=](const Vector3& center, const Vector3& halfExtents, const Vector3& direction,
                  std::optional<Quaternion> orientation, std::optional<float> maxDistance,
                  std::optional<int> layerMask, std::optional<QTI> query) {
                return Physics::BoxCastAll(center, halfExtents, direction,
                                           orientation.value_or(Quaternion::identity()),
                                           maxOr(maxDistance), maskOr(layerMask), queryOr(query));
              });
  Class<Physics2D, Object>("Engine.Physics2D")
      .StaticProperty("queriesHitTriggers", &Physics2D::queriesHitTriggers,
                      &Physics2D::set_queriesHitTriggers)
      .Constant("DefaultRaycastLayers", Physics2D::kDefaultRaycastLayers)
      .Constant("AllLayers", Physics2D::kAllLayers)
      .Static("Raycast",
              [=](const Vector2& origin, const Vector2& direction, std::optional<float> distance,
                  std::optional<int> layerMask) {
                return Physics2D::Raycast(origin, direction, maxOr(distance), maskOr(layerMask));
              })
      .Static("RaycastAll",
              [=](const Vector2& origin, const Vector2& direction, std::optional<float> distance,
                  std::optional<int> layerMask) {
                return Physics2D::RaycastAll(origin, direction, maxOr(distance), maskOr(layerMask));
              })
      .Static("OverlapPoint", [](const Vector2& point, std::optional<int> layerMask) {
        return Physics2D::OverlapPoint(point, layerMask.value_or(Physics2D::kAllLayers));
      });
}

}  // namespace

void BindPhysicsKinds() {
  static const bool bound = [] {
    BindColliders();
    BindRigidbodies();
    BindQueryRecords();
    BindQueries();
    return true;
  }();
  (void)bound;
}

}  // namespace engine::lua
