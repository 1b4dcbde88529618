#include "engine/physics/kinds.h"

#include "engine/core/fields.h"
#include "engine/physics/components.h"
#include "engine/render/mesh.h"

namespace engine {

namespace {

void ListPhysicsKinds() {
  ListKindsOf<Collider, BoxCollider, SphereCollider, MeshCollider, Collider2D, BoxCollider2D,
              CircleCollider2D, PolygonCollider2D, Rigidbody, Rigidbody2D, Physics, Physics2D>();
}

void AddPhysicsFields() {
  Fields::Register<Collider>()
      .Field("enabled", &Collider::enabled)
      .Field("isTrigger", &Collider::isTrigger);
  Fields::Register<BoxCollider>()
      .Field("center", &BoxCollider::center)
      .Field("size", &BoxCollider::size);
  Fields::Register<SphereCollider>()
      .Field("center", &SphereCollider::center)
      .Field("radius", &SphereCollider::radius);
  Fields::Register<MeshCollider>()
      .Field("convex", &MeshCollider::convex)
      .Field("sharedMesh", &MeshCollider::sharedMesh);
  Fields::Register<Collider2D>()
      .Field("enabled", &Collider2D::enabled)
      .Field("isTrigger", &Collider2D::isTrigger)
      .Field("offset", &Collider2D::offset);
  Fields::Register<BoxCollider2D>().Field("size", &BoxCollider2D::size);
  Fields::Register<CircleCollider2D>().Field("radius", &CircleCollider2D::radius);
  Fields::Register<PolygonCollider2D>().Field("points", &PolygonCollider2D::points);
  Fields::Register<Rigidbody>()
      .Field("mass", &Rigidbody::mass)
      .Field("useGravity", &Rigidbody::useGravity)
      .Field("isKinematic", &Rigidbody::isKinematic)
      .Field("velocity", &Rigidbody::velocity)
      .Field("constraints", &Rigidbody::constraints);
  Fields::Register<Rigidbody2D>()
      .Field("mass", &Rigidbody2D::mass)
      .Field("gravityScale", &Rigidbody2D::gravityScale)
      .Field("isKinematic", &Rigidbody2D::isKinematic)
      .Field("velocity", &Rigidbody2D::velocity);
}

}  // namespace

KindArea PhysicsKinds() {
  return {.list = ListPhysicsKinds, .fields = AddPhysicsFields};
}

}  // namespace engine
