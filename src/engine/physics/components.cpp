#include "engine/physics/components.h"

#include "engine/core/scene_object.h"

namespace engine {

namespace {
Vector3& gravityValue() {
  static Vector3 value{0, -9.81f, 0};
  return value;
}
}  // namespace

KRODU_DEFINE_TYPE(Collider, "Engine.Collider")
KRODU_DEFINE_TYPE(BoxCollider, "Engine.BoxCollider")
KRODU_DEFINE_TYPE(SphereCollider, "Engine.SphereCollider")
KRODU_DEFINE_TYPE(MeshCollider, "Engine.MeshCollider")
KRODU_DEFINE_TYPE(Collider2D, "Engine.Collider2D")
KRODU_DEFINE_TYPE(BoxCollider2D, "Engine.BoxCollider2D")
KRODU_DEFINE_TYPE(CircleCollider2D, "Engine.CircleCollider2D")
KRODU_DEFINE_TYPE(PolygonCollider2D, "Engine.PolygonCollider2D")
KRODU_DEFINE_TYPE(Rigidbody, "Engine.Rigidbody", {.singleInstance = true})
KRODU_DEFINE_TYPE(Rigidbody2D, "Engine.Rigidbody2D", {.singleInstance = true})
KRODU_DEFINE_TYPE(Physics, "Engine.Physics")

SceneObject* Collision::sceneObject() const {
  return IsAlive(collider) ? collider->sceneObject() : nullptr;
}

Vector3 Physics::gravity() {
  return gravityValue();
}

void Physics::set_gravity(const Vector3& gravity) {
  gravityValue() = gravity;
}

}  // namespace engine

KRODU_DEFINE_VALUE_KIND(engine::RigidbodyConstraints, "Engine.RigidbodyConstraints")
KRODU_DEFINE_VALUE_KIND(engine::Collision, "Engine.Collision")
