// Ray, box and 2D casts against colliders placed by their transforms.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/physics/components.h"
#include "engine/render/mesh.h"
#include "support/player_fixture.h"

namespace {

using engine::BoxCollider;
using engine::Physics;
using engine::Physics2D;
using engine::QueryTriggerInteraction;
using engine::Ray;
using engine::RaycastHit;
using engine::Ref;
using engine::SceneObject;
using engine::Vector2;
using engine::Vector3;

// Absolute tolerance, applied to distances and to each component of points and normals.
constexpr float kTol = 1e-4f;

// Uses EXPECT and not ASSERT so that a wrong x does not hide a wrong y or z; the label tells which
// row failed.
void ExpectNear(const Vector3& got, const Vector3& want, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, kTol) << what;
  EXPECT_NEAR(got.y, want.y, kTol) << what;
  EXPECT_NEAR(got.z, want.z, kTol) << what;
}

// Adds to the player fixture a builder for placed boxes and a reader for hit lists, and puts the
// global query settings back after each test.
class PhysicsTest : public testing_support::PlayerTest {
 protected:
  // These settings are static and outlast a test, so one that switches them off would change later
  // tests. The reset sits here and not in the tests because it also runs when an ASSERT ends a
  // test early.
  void TearDown() override {
    Physics::set_queriesHitTriggers(true);
    Physics2D::set_queriesHitTriggers(true);
    PlayerTest::TearDown();
  }
  // The size is in the box's own space, and the transform's scale, rotation and position act on
  // it. With the defaults the faces lie one unit from the centre. Returns the collider; its object
  // is reached through sceneObject().
  Ref<BoxCollider> Box(const std::string& name, Vector3 position, Vector3 size = {2, 2, 2},
                       Vector3 euler = {}, Vector3 scale = {1, 1, 1}) {
    auto o = SceneObject::Create(name);
    o->transform()->set_position(position);
    o->transform()->set_eulerAngles(euler);
    o->transform()->set_localScale(scale);
    auto box = o->AddComponent<BoxCollider>();
    box->size = size;
    return box;
  }
  static std::vector<std::string> Names(const std::vector<RaycastHit>& hits) {
    std::vector<std::string> out;
    // Keeps the order of the hits, so comparing the list also checks the sorting by distance.
    for (const auto& h : hits) out.push_back(h.collider->name());
    return out;
  }
};

TEST_F(PhysicsTest, RaysMeetTurnedAndScaledBoxesOnTheirFaces) {
  struct Case {
    const char* what;
    Vector3 position, euler, scale;
    Vector3 origin, direction;
    bool hit;
    float distance;
    Vector3 normal;
  };
  const float s = std::sqrt(0.5f);
  // The turned box is met at 5 - (1 - 0.3536) / 0.7071 = 4.0858. The slanted ray covers 4 units of
  // z along a direction of length sqrt(1.01), so the world distance is 4.02 and not 4. A ray that
  // starts inside a box reports no hit.
  const Case cases[] = {
      {"square on", {0, 0, 5}, {}, {1, 1, 1}, {0, 0, 0}, {0, 0, 1}, true, 4, {0, 0, -1}},
      // The local +x face turns to (s, 0, -s); the plane dot(p - c, n) = 1 at x = 0.5.
      {"turned about y",
       {0, 0, 5},
       {0, 45, 0},
       {1, 1, 1},
       {0.5f, 0, 0},
       {0, 0, 1},
       true,
       5 + (1 - 0.5f * s) / -s,
       {s, 0, -s}},
      // Local x (3 long) lies along world y after the turn about z: the top is at y 3.
      {"scaled then turned",
       {0, 0, 5},
       {0, 0, 90},
       {3, 1, 1},
       {0, 10, 5},
       {0, -1, 0},
       true,
       7,
       {0, 1, 0}},
      {"slanted ray",
       {0, 0, 5},
       {},
       {1, 1, 1},
       {0, 0, 0},
       {0.1f, 0, 1},
       true,
       4 * std::sqrt(1.01f),
       {0, 0, -1}},
      {"beside", {0, 0, 5}, {}, {1, 1, 1}, {2, 0, 0}, {0, 0, 1}, false, 0, {}},
      {"behind", {0, 0, 5}, {}, {1, 1, 1}, {0, 0, 0}, {0, 0, -1}, false, 0, {}},
      {"from inside", {0, 0, 5}, {0, 30, 0}, {1, 1, 1}, {0, 0, 5}, {0, 0, 1}, false, 0, {}},
  };
  for (const Case& c : cases) {
    auto box = Box(c.what, c.position, {2, 2, 2}, c.euler, c.scale);
    // A fresh hit for each row, so a miss is seen to leave the collider null and nothing carries
    // over from the row before.
    RaycastHit hit;
    Ray ray(c.origin, c.direction);
    ASSERT_EQ(Physics::Raycast(ray, hit), c.hit) << c.what;
    if (c.hit) {
      EXPECT_NEAR(hit.distance, c.distance, kTol) << c.what;
      // Works for the slanted row only if the ray measures distance along a unit direction.
      ExpectNear(hit.point, ray.GetPoint(c.distance), c.what);
      ExpectNear(hit.normal, c.normal, c.what);
      EXPECT_EQ(hit.collider, box) << c.what;
      EXPECT_EQ(hit.transform(), box->transform()) << c.what;
    } else {
      EXPECT_EQ(hit.collider, nullptr) << c.what;
    }
    // The boxes all stand at the same place, so this one must be gone before the next row casts
    // its ray.
    engine::Object::DestroyImmediate(box->sceneObject());
  }
}

TEST_F(PhysicsTest, RaysMeetSpheresAndMeshBounds) {
  // Radius 2 on an object scaled (1.5, 1, 0.5): the largest axis scales it to 3.
  auto o = SceneObject::Create("ball");
  o->transform()->set_position({1, 0, 10});
  o->transform()->set_localScale({1.5f, 1, 0.5f});
  o->AddComponent<engine::SphereCollider>()->radius = 2;
  RaycastHit hit;
  ASSERT_TRUE(Physics::Raycast(Vector3{0, 0, 0}, Vector3{0, 0, 1}, hit));
  // |(-1, 0, t - 10)| = 3  =>  t = 10 - sqrt(8)
  float t = 10 - std::sqrt(8.0f);
  EXPECT_NEAR(hit.distance, t, kTol);
  ExpectNear(hit.point, {0, 0, t}, "sphere point");
  // The normal points from the sphere's centre to the hit, divided by the scaled radius 3.
  ExpectNear(hit.normal, Vector3{-1, 0, t - 10} / 3, "sphere normal");
  EXPECT_FALSE(Physics::Raycast(Vector3{1, 0, 10}, Vector3{0, 0, 1}, hit));  // from inside
  // Passes 3.1 from the centre, just outside the radius of 3; an unscaled or wrongly scaled radius
  // would change the outcome of these checks.
  EXPECT_FALSE(Physics::Raycast(Vector3{4.1f, 0, 0}, Vector3{0, 0, 1}, hit));
  EXPECT_FALSE(Physics::Raycast(Vector3{0, 0, 0}, Vector3{0, 0, 1}, hit, t - 0.01f));
  // The ball stands in front of the mesh tested next and would be hit first.
  engine::Object::DestroyImmediate(o);

  // A mesh collider is its mesh's bounds; none without a mesh.
  auto m = SceneObject::Create("mesh");
  m->transform()->set_position({0, 0, 20});
  auto mc = m->AddComponent<engine::MeshCollider>();
  EXPECT_FALSE(Physics::Raycast(Vector3{0, 0, 0}, Vector3{0, 0, 1}, hit));
  auto mesh = std::make_shared<engine::Mesh>();
  mesh->set_bounds(engine::Bounds({0, 0, 1}, {4, 4, 4}));
  mc->sharedMesh = mesh;
  ASSERT_TRUE(Physics::Raycast(Vector3{0, 0, 0}, Vector3{0, 0, 1}, hit));
  // The bounds' own centre is added to the position: 20 + 1 - 2 = 19.
  EXPECT_NEAR(hit.distance, 19, kTol);
}

TEST_F(PhysicsTest, LayerMasksTriggersAndInactiveObjectsFilterSortedHits) {
  // Made far to near, so that scene order is the reverse of distance order.
  auto trigger = Box("trigger", {0, 0, 12});
  trigger->isTrigger = true;
  auto ignored = Box("ignored", {0, 0, 9});
  ignored->sceneObject()->set_layer(2);  // Ignore Raycast
  auto other = Box("other", {0, 0, 6});
  other->sceneObject()->set_layer(8);
  auto near = Box("near", {0, 0, 3});
  auto off = Box("off", {0, 0, 15});
  // Only the component is switched off here, while the hidden box below stays enabled and drops
  // out because its parent is inactive.
  off->enabled = false;
  auto hidden = Box("hidden", {0, 0, 18});
  auto parent = SceneObject::Create("parent");
  hidden->transform()->SetParent(parent->transform());
  parent->SetActive(false);

  Ray ray({0, 0, 0}, {0, 0, 1});
  using Q = QueryTriggerInteraction;
  using List = std::vector<std::string>;
  // The default mask leaves out layer 2, and triggers count while the global setting is on.
  EXPECT_EQ(Names(Physics::RaycastAll(ray)), (List{"near", "other", "trigger"}));
  EXPECT_EQ(Names(Physics::RaycastAll(ray, 100, Physics::kAllLayers)),
            (List{"near", "other", "ignored", "trigger"}));
  // Masks hold one bit per layer, so 1 << 8 keeps layer 8 alone and a mask of 1 keeps layer 0.
  EXPECT_EQ(Names(Physics::RaycastAll(ray, 100, 1 << 8)), (List{"other"}));
  EXPECT_EQ(Names(Physics::RaycastAll(ray, 100, ~0, Q::Ignore)),
            (List{"near", "other", "ignored"}));
  // The limit applies to the face that is hit, not to the centre: the other box at z 6 is met at
  // 5, the ignored one only at 8.
  EXPECT_EQ(Names(Physics::RaycastAll(ray, 6, ~0)), (List{"near", "other"}));  // 5 away
  Physics::set_queriesHitTriggers(false);
  EXPECT_EQ(Names(Physics::RaycastAll(ray)), (List{"near", "other"}));
  // An explicit Collide overrides the global setting that was just switched off.
  EXPECT_EQ(Names(Physics::RaycastAll(ray, 100, 1, Q::Collide)), (List{"near", "trigger"}));

  RaycastHit hit;
  // The nearer box is filtered out before the closest hit is chosen, so it does not block the ray.
  ASSERT_TRUE(Physics::Raycast(ray, hit, 100, 1 << 8));
  EXPECT_EQ(hit.collider, other);
  parent->SetActive(true);
  off->enabled = true;
  // The global setting is still off, so the trigger stays out while the two revived boxes appear.
  EXPECT_EQ(Names(Physics::RaycastAll(ray, 100, 1)), (List{"near", "off", "hidden"}));
}

TEST_F(PhysicsTest, BoxCastsFindTheFirstTouch) {
  auto target = Box("target", {0, 0, 5});  // its near face at z 4
  auto o = SceneObject::Create("ball");
  o->transform()->set_position({0, 1.2f, 12});
  o->AddComponent<engine::SphereCollider>()->radius = 1;
  const Vector3 half{0.5f, 0.5f, 0.5f}, forward{0, 0, 1};
  RaycastHit hit;

  ASSERT_TRUE(Physics::BoxCast({0, 0, 0}, half, forward, hit));
  EXPECT_EQ(hit.collider, target);
  // Distance is how far the cast box's centre moves: the face at 4 minus the half depth 0.5.
  EXPECT_NEAR(hit.distance, 3.5f, kTol);
  ExpectNear(hit.normal, {0, 0, -1}, "face normal");
  // Two faces meet over a whole patch; the expected point is its middle.
  ExpectNear(hit.point, {0, 0, 4}, "face point");

  // Turned 45 degrees about y the cast box leads with an edge half a diagonal ahead.
  ASSERT_TRUE(Physics::BoxCast({0, 0, 0}, half, forward, hit, engine::Quaternion::Euler(0, 45, 0)));
  EXPECT_NEAR(hit.distance, 4 - std::sqrt(0.5f), kTol);
  // A turned target: its corner edge at z 5 - sqrt(2) meets the cast box's face.
  target->transform()->set_eulerAngles({0, 45, 0});
  ASSERT_TRUE(Physics::BoxCast({0, 0, 0}, half, forward, hit));
  EXPECT_NEAR(hit.distance, 5 - std::sqrt(2.0f) - 0.5f, kTol);
  EXPECT_NEAR(hit.point.z, 5 - std::sqrt(2.0f), kTol);

  // The turned target would be touched at 3.0858, just past this limit.
  EXPECT_FALSE(Physics::BoxCast({0, 0, 0}, half, forward, hit, {}, 3.0f));
  // The short range also keeps the ball out of reach, so only the overlapping start is tested.
  EXPECT_FALSE(Physics::BoxCast({0, 0, 5}, half, forward, hit, {}, 1.0f));  // starts inside
  EXPECT_FALSE(Physics::BoxCast({3, 0, 0}, half, forward, hit, {}, 6.0f));  // passes by

  // The sphere, off the path by 1.2: the box's top front edge (y 0.5, z t + 0.5) touches
  // it when 0.7^2 + (11.5 - t)^2 = 1.
  target->enabled = false;
  ASSERT_TRUE(Physics::BoxCast({0, 0, 0}, half, forward, hit));
  float t = 11.5f - std::sqrt(0.51f);
  EXPECT_NEAR(hit.distance, t, kTol);
  // The touch is 0.7 below the centre and sqrt(0.51) in front of it. With radius 1 that offset is
  // already the unit normal.
  ExpectNear(hit.normal, {0, -0.7f, -std::sqrt(0.51f)}, "sphere normal");
  ExpectNear(hit.point, {0, 0.5f, t + 0.5f}, "sphere point");
  // With a half height of 0.1 the gap to the centre is 1.1, more than the radius.
  EXPECT_FALSE(Physics::BoxCast({0, 0, 0}, {0.5f, 0.1f, 0.5f}, forward, hit));  // too thin

  target->enabled = true;
  target->transform()->set_eulerAngles({});
  auto all = Physics::BoxCastAll({0, 0, 0}, half, forward);
  // Stops here on a wrong count, because the lines below index into the list.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].collider, target);
  EXPECT_EQ(all[1].collider->name(), "ball");
  EXPECT_TRUE(Physics::BoxCastAll({0, 0, 0}, half, forward, {}, 100, 1 << 3).empty());
}

TEST_F(PhysicsTest, TwoDimensionalCastsAndPointTests) {
  auto square = SceneObject::Create("square");
  square->transform()->set_position({3, 0, 7});  // depth plays no part
  auto box = square->AddComponent<engine::BoxCollider2D>();
  box->size = {2, 2};

  auto ring = SceneObject::Create("ring");
  ring->transform()->set_position({0, 5, 0});
  // The larger of the two scales is applied to the circle, giving a radius of 2 and a lowest point
  // at y 3.
  ring->transform()->set_localScale({2, 1, 1});
  ring->AddComponent<engine::CircleCollider2D>()->radius = 1;  // radius 2

  // An L: its notch is the square (11..12, 1..2).
  auto ell = SceneObject::Create("ell");
  auto poly = ell->AddComponent<engine::PolygonCollider2D>();
  poly->offset = {10, 0};
  // Corners are listed in order round the outline and shifted by the offset, so the shape covers x
  // from 10 to 12.
  poly->points = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};

  struct Case {
    const char* what;
    Vector2 origin, direction;
    const char* collider;
    float distance;
    Vector2 normal;
  };
  const float s = std::sqrt(0.5f);
  // The notch ray at y 1.5 passes over the lower arm, which ends at y 1, and meets the inner wall
  // at x 11, 2 units on. Unlike the 3D casts, a start inside counts as a hit at distance 0, with
  // the normal facing back along the ray.
  const Case cases[] = {
      {"box face", {0, 0}, {1, 0}, "square", 2, {-1, 0}},
      {"circle", {0, 0}, {0, 1}, "ring", 3, {0, -1}},
      {"into the notch", {13, 1.5f}, {-1, 0}, "ell", 2, {1, 0}},
      {"from inside", {3.5f, 0.5f}, {0, 1}, "square", 0, {0, -1}},
      {"missing", {0, 0}, {-1, 0}, nullptr, 0, {}},
  };
  for (const Case& c : cases) {
    auto hit = Physics2D::Raycast(c.origin, c.direction);
    ASSERT_EQ(static_cast<bool>(hit), c.collider != nullptr) << c.what;
    // A miss has no collider, so nothing further may be read from the hit.
    if (!c.collider) continue;
    EXPECT_EQ(hit.collider->name(), c.collider) << c.what;
    EXPECT_NEAR(hit.distance, c.distance, kTol) << c.what;
    EXPECT_NEAR(hit.normal.x, c.normal.x, kTol) << c.what;
    EXPECT_NEAR(hit.normal.y, c.normal.y, kTol) << c.what;
    Vector2 at = c.origin + c.direction.normalized() * c.distance;
    EXPECT_NEAR(hit.point.x, at.x, kTol) << c.what;
    EXPECT_NEAR(hit.point.y, at.y, kTol) << c.what;
  }

  // Turned into a diamond: the ray at y 0.5 meets the edge x - y = 3 - sqrt(2).
  square->transform()->set_eulerAngles({0, 0, 45});
  auto hit = Physics2D::Raycast({0, 0.5f}, {1, 0});
  ASSERT_TRUE(hit);
  // At y 0.5 the edge is at x = 3.5 - 1.4142 = 2.0858, which also explains the miss with a limit
  // of 1 below.
  EXPECT_NEAR(hit.distance, 3.5f - std::sqrt(2.0f), kTol);
  EXPECT_NEAR(hit.normal.x, -s, kTol);
  EXPECT_NEAR(hit.normal.y, s, kTol);
  EXPECT_FALSE(Physics2D::Raycast({0, 0.5f}, {1, 0}, 1.0f));

  EXPECT_EQ(Physics2D::OverlapPoint({10.5f, 1.5f}), poly);
  EXPECT_EQ(Physics2D::OverlapPoint({11.5f, 1.5f}), nullptr);  // the notch
  EXPECT_EQ(Physics2D::OverlapPoint({11, 0}), poly);           // on an edge
  // Inside only because of the scale: 1.9 from the centre is beyond the unscaled radius of 1.
  EXPECT_EQ(Physics2D::OverlapPoint({1.9f, 5}), ring->GetComponent<engine::Collider2D>());

  // Masks, triggers, switched-off colliders.
  ell->set_layer(8);
  EXPECT_EQ(Physics2D::OverlapPoint({10.5f, 1.5f}, 1), nullptr);
  EXPECT_EQ(Physics2D::OverlapPoint({10.5f, 1.5f}, 1 << 8), poly);
  poly->isTrigger = true;
  Physics2D::set_queriesHitTriggers(false);
  EXPECT_FALSE(Physics2D::Raycast({13, 1.5f}, {-1, 0}));
  // The polygon is still a trigger and the next cast has to find it, so the setting goes back on
  // first.
  Physics2D::set_queriesHitTriggers(true);
  auto all = Physics2D::RaycastAll({-5, 0.5f}, {1, 0});  // through the diamond and the ell
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].collider, box);
  EXPECT_EQ(all[1].collider, poly);
  // With the nearer collider disabled only the polygon is left on the ray's path.
  box->enabled = false;
  EXPECT_EQ(Physics2D::RaycastAll({-5, 0.5f}, {1, 0}).size(), 1u);
}

}  // namespace
