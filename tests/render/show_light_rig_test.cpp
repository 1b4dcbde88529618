// The show light rig's light arrays and cookie: recorded lights (sorted, encoded,
// carried by the follow component) and dynamic lights (filtered, shadow first, the
// dominant light and shadow channels).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/application.h"
#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"
#include "render/show/show_dynamic_light.h"
#include "render/show/show_light.h"
#include "render/show/show_light_cookie_binder.h"
#include "render/show/show_light_follow.h"
#include "render/show/show_light_rig.h"
#include "render/show/show_post_panel.h"
#include "support/player_fixture.h"

namespace {

using engine::Quaternion;
using engine::Ref;
using engine::SceneObject;
using engine::Shader;
using engine::Vector3;
using engine::Vector4;
using krodu::ShowDynamicLight;
using krodu::ShowLight;
using krodu::ShowLightRig;
using Kind = ShowLight::LightKind;
using DType = ShowDynamicLight::LightType;
using DShadow = ShowDynamicLight::ShadowType;

// Degrees to radians in single precision, for working out expected cone cosines by hand.
constexpr float kDeg2Rad = 0.017453292f;

// Reads an array back from the global shader state, so the tests check what Apply uploaded and not
// what the rig holds internally.
std::vector<Vector4> Array(const char* name) {
  return Shader::GetGlobalVectorArray(Shader::PropertyToID(name));
}
float Float(const char* name) {
  return Shader::GetGlobalFloat(Shader::PropertyToID(name));
}
Vector4 Vec(const char* name) {
  return Shader::GetGlobalVector(Shader::PropertyToID(name));
}

// Compares each component with the same tolerance. Slots whose w is a large cone offset need a
// wider eps than the default.
void ExpectNear(const Vector4& a, const Vector4& b, float eps = 1e-4f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
  EXPECT_NEAR(a.w, b.w, eps);
}
// An unused slot is not all zero: x and z of the shadow vector are -1, because 0 there is what the
// casting light in slot 0 carries. The slot number is streamed so that a failure inside a loop
// says where it happened.
void ExpectEmptySlot(int s) {
  EXPECT_EQ(Array("g_LightPositionAndFalloff")[s], (Vector4{0, 0, 0, 0})) << s;
  EXPECT_EQ(Array("g_LightIntensityAndAngleScale")[s], (Vector4{0, 0, 0, 0})) << s;
  EXPECT_EQ(Array("g_LightDirectionAndAngleOffset")[s], (Vector4{0, 0, 0, 0})) << s;
  EXPECT_EQ(Array("g_LightShadowSplitIndexAndLightLayers")[s], (Vector4{-1, 0, -1, 0})) << s;
}
// Light layer masks can travel in a float as raw bits. An all-ones mask is then a NaN, which never
// equals itself, so such values have to be compared as integers.
uint32_t Bits(float f) {
  return std::bit_cast<uint32_t>(f);
}

// Fixture with one quiet rig on an active object. The helpers hang lights below it, and each test
// calls Apply itself and then reads the shader globals back.
class ShowRig : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    rigObject = SceneObject::Create("rig");
    rig = Quiet(rigObject);
  }
  // A rig that never enables: the test's own Apply calls are then its only ones, and
  // the first of them finds the lights the test made (in play mode a rig searches its
  // children once, and an enabled rig does so as it enables).
  static Ref<ShowLightRig> Quiet(const Ref<SceneObject>& object) {
    // The order keeps the rig from ever being enabled: the object is inactive while the component
    // is added, and the component is off before the object comes back. The object has to end
    // active, or the lights below it would be inactive too.
    object->SetActive(false);
    auto r = object->AddComponent<ShowLightRig>();
    r->set_enabled(false);
    object->SetActive(true);
    return r;
  }
  // Passing false to SetParent keeps the child's local pose, so a new child sits exactly on its
  // parent. Without a parent argument it goes below the rig.
  Ref<SceneObject> Child(const std::string& name, Ref<SceneObject> parent = nullptr) {
    auto c = SceneObject::Create(name);
    c->transform()->SetParent((parent ? parent : rigObject)->transform(), false);
    return c;
  }
  // Recorded lights sort by ascending priority. With the default of 0, lights tie and keep the
  // order in which they were made.
  Ref<ShowLight> Light(const std::string& name, Kind kind, float priority = 0) {
    auto l = Child(name)->AddComponent<ShowLight>();
    l->Type = kind;
    l->Priority = priority;
    return l;
  }
  // Dynamic lights sort the other way from recorded ones: a higher priority comes earlier. A null
  // parent means the rig's own object, and another rig's object can be passed to put the light
  // outside this rig.
  Ref<ShowDynamicLight> Dynamic(const std::string& name, DType type, int priority = 0,
                                Ref<SceneObject> parent = nullptr) {
    auto l = Child(name, parent)->AddComponent<ShowDynamicLight>();
    l->type = type;
    l->Priority = priority;
    l->lightLayerMask = 1;  // a character light unless a test says otherwise
    return l;
  }
  Ref<SceneObject> rigObject;
  Ref<ShowLightRig> rig;
};

// --- recorded lights ---

TEST_F(ShowRig, FirstTwentyEnabledLightsTakeTheSlotsSortedStably) {
  std::vector<Ref<ShowLight>> lights;
  for (int i = 0; i < 25; ++i) {
    // Priorities 2, 1, 0, 2, 1, 0, ...; the 25th would sort first but comes too late.
    const float priority = i == 24 ? -1.0f : static_cast<float>(2 - i % 3);
    lights.push_back(Light("l" + std::to_string(i), Kind::Point, priority));
  }
  lights[3]->set_enabled(false);               // skipped, so l20 moves up into the 20
  lights[5]->sceneObject()->SetActive(false);  // likewise l21
  rig->Apply(0);
  // The cap is applied before the sort. Of l0 to l21, l3 and l5 are off, which leaves exactly 20,
  // so l22 to l24 never get in, not even l24 with the lowest priority.
  const auto& sorted = rig->SortedLights();
  ASSERT_EQ(sorted.size(), 20u);
  std::vector<std::string> names;
  for (const auto& l : sorted) names.push_back(l->name());
  std::vector<std::string> expected;
  // Builds the expected order by priority and then by creation: first l2, l8, l11, l14, l17, l20
  // (6 names), then l1, l4 up to l19 (7), then l0, l6 up to l21 (7), 20 together.
  for (float p : {0.0f, 1.0f, 2.0f})
    for (int i = 0; i < 22; ++i)
      if (i != 3 && i != 5 && static_cast<float>(2 - i % 3) == p)
        expected.push_back("l" + std::to_string(i));
  EXPECT_EQ(names, expected);
  EXPECT_EQ(Float("g_TotalLightLayerNumOfLights"), 20);
  // The per-pixel count stops at 3 although 20 slots are filled.
  EXPECT_EQ(Float("g_LightLayerNumOfLightsPerPixel"), 3);

  // With every light gone, the next Apply has to write the empty values over all 20 slots. Stale
  // entries from the first Apply would show up in the loop below.
  for (auto& l : lights) engine::Object::DestroyImmediate(l->sceneObject());
  rig->Apply(0);
  EXPECT_TRUE(rig->SortedLights().empty());
  EXPECT_EQ(Float("g_TotalLightLayerNumOfLights"), 0);
  EXPECT_EQ(Float("g_LightLayerNumOfLightsPerPixel"), 0);
  for (int s = 0; s < 20; ++s) ExpectEmptySlot(s);
}

// The priorities 0 to 3 put the four lights into slots 0 to 3 in the order they are made, so each
// index below belongs to one light.
TEST_F(ShowRig, RecordedSlotsCarryTheirEncodings) {
  auto spot = Light("spot", Kind::Spot, 0);
  spot->transform()->SetPositionAndRotation({1, 2, 3}, Quaternion::Euler(90, 0, 0));  // down
  spot->SpotAngle = 30;
  spot->InnerAngle = 30;  // a hard cone: the 0.001 floor
  spot->Range = 4;
  spot->Color = {1, 0.5f, 0.25f, 1};
  spot->Intensity = 2;
  spot->IntensityMultiplier = 1.5f;
  spot->CastShadow = true;
  spot->LightLayers = 9;
  auto sun = Light("sun", Kind::Directional, 1);
  sun->transform()->set_rotation(Quaternion::Euler(0, 90, 0));  // along +x
  sun->CastShadow = true;                                       // slot 1 never casts
  sun->LightLayers = 1 << 24;
  auto bulb = Light("bulb", Kind::Point, 2);
  bulb->Range = 0;  // floored at 0.01
  bulb->LightLayers = -1;
  auto wide = Light("wide", Kind::Spot, 3);
  wide->SpotAngle = 90;
  wide->InnerAngle = 60;
  // The largest mask passed on as a number: 2^24 - 1 = 16777215 is stored as that float value,
  // while 1 << 24 and above (and -1) are stored as raw bits.
  wide->LightLayers = (1 << 24) - 1;
  rig->Apply(0);

  const auto pos = Array("g_LightPositionAndFalloff");
  const auto lit = Array("g_LightIntensityAndAngleScale");
  const auto dir = Array("g_LightDirectionAndAngleOffset");
  const auto sh = Array("g_LightShadowSplitIndexAndLightLayers");
  // SpotAngle is the full cone, so the 30 degree spot uses the cosine of 15.
  const float c15 = std::cos(15 * kDeg2Rad);
  // w is one over the range squared: range 4 gives 1/16.
  ExpectNear(pos[0], {1, 2, 3, 1 / 16.0f});
  // Colour times intensity times multiplier: 2 * 1.5 = 3, so (1, 0.5, 0.25) becomes (3, 1.5,
  // 0.75). Inner and outer cosines are equal here, so their difference is floored at 0.001 and the
  // scale is 1/0.001 = 1000.
  ExpectNear(lit[0], {3, 1.5f, 0.75f, 1000});
  // The stored direction points back towards the light, so a spot shining down gives +y. The
  // offset is minus the outer cosine times the scale, about -966, hence the wider tolerance.
  ExpectNear(dir[0], {0, 1, 0, -c15 * 1000}, 1e-2f);
  EXPECT_EQ(sh[0], (Vector4{0, 9, 0, 1}));
  // A w of -1 marks a directional light, which has no falloff with distance.
  ExpectNear(pos[1], {0, 0, 0, -1});
  // Shining along +x is stored as -x. Offset 1 together with scale 0 keeps scale * cosine + offset
  // at 1 for every angle, so there is no cone.
  ExpectNear(dir[1], {-1, 0, 0, 1});
  EXPECT_EQ(lit[1].w, 0);
  EXPECT_EQ(sh[1].x, -1);
  EXPECT_EQ(sh[1].z, -1);
  EXPECT_EQ(sh[1].w, 0);
  EXPECT_EQ(Bits(sh[1].y), 1u << 24);  // raw bits, not 16777216.0
  // Range 0 would divide by zero. The floor of 0.01 gives 1 / 0.0001 = 10000.
  EXPECT_FLOAT_EQ(pos[2].w, 1 / (0.01f * 0.01f));
  EXPECT_EQ(dir[2], (Vector4{0, 0, 0, 1}));
  EXPECT_EQ(Bits(sh[2].y), 0xFFFFFFFFu);
  // Full angles 60 and 90 give 1 / (cos 30 - cos 45) = 1 / 0.1589, about 6.29, and an offset of
  // about -4.45. The cone factor is then 1 at the inner edge (0.866 * 6.29 - 4.45) and 0 at the
  // outer one (0.707 * 6.29 - 4.45).
  const double scale = 1 / (std::cos(30 * 0.017453292) - std::cos(45 * 0.017453292));
  EXPECT_NEAR(lit[3].w, scale, 1e-3);
  EXPECT_NEAR(dir[3].w, -std::cos(45 * 0.017453292) * scale, 1e-3);
  EXPECT_EQ(sh[3].y, 16777215.0f);
  for (int s = 4; s < 20; ++s) ExpectEmptySlot(s);

  // Only slot 0 casts: with the casting spot moved out of it nobody does.
  spot->Priority = 5;
  // The spot's new priority makes the order sun, bulb, wide, spot. The sun now holds slot 0, so
  // its own flag is cleared to leave that slot without a request to cast.
  sun->CastShadow = false;
  rig->Apply(0);
  for (const Vector4& v : Array("g_LightShadowSplitIndexAndLightLayers"))
    EXPECT_TRUE(v.x == -1 && v.z == -1 && v.w == 0);
}

TEST_F(ShowRig, RecordedLightsSampleTheirCurvesAtShowTime) {
  auto light = Light("l", Kind::Point);
  light->UseIntensityCurve = true;
  light->IntensityCurve =
      std::make_shared<engine::AnimationCurve>(engine::AnimationCurve::Linear(0, 0, 10, 10));
  light->UseColorGradient = true;
  light->ColorGradient = std::make_shared<engine::Gradient>();
  // Black at 0 to white at 1 with constant alpha, so the gradient's grey level equals the progress
  // at which it is sampled.
  light->ColorGradient->SetKeys({{engine::Color{0, 0, 0, 1}, 0}, {engine::Color{1, 1, 1, 1}, 1}},
                                {{1, 0}, {1, 1}});
  rig->Apply(5);  // intensity 5, colour half way over the 10 s of a show without a player
  // The curve is read at 5 seconds and gives 5, the gradient at 5/10 gives 0.5, and the product is
  // 2.5.
  ExpectNear(Array("g_LightIntensityAndAngleScale")[0], {2.5f, 2.5f, 2.5f, 0});
  rig->NormalizedCurveTime = true;  // the curve now runs over progress 0..1
  rig->Apply(5);
  // The curve is now read at progress 5/10 instead of at 5 seconds, so it gives 0.5. Times the
  // unchanged grey of 0.5 that is 0.25.
  ExpectNear(Array("g_LightIntensityAndAngleScale")[0], {0.25f, 0.25f, 0.25f, 0});
}

TEST_F(ShowRig, FollowCarriesRecordedLightsAndScalesPointAndSpotLights) {
  auto follow = rigObject->AddComponent<krodu::ShowLightFollow>();
  // The factor for ranges and intensities comes from the scale of the rig's object.
  rigObject->transform()->set_localScale({1.2f, 1.2f, 1.2f});
  auto spot = Light("spot", Kind::Spot);
  spot->Range = 5;
  spot->transform()->set_localPosition({0, 0, 0});
  auto sun = Light("sun", Kind::Directional, 1);
  rig->Apply(0);
  // Range grows with the scale, 5 * 1.2 = 6, and brightness with its square, 1.2 * 1.2 = 1.44.
  EXPECT_NEAR(Array("g_LightPositionAndFalloff")[0].w, 1 / (6.0f * 6.0f), 1e-6f);
  EXPECT_NEAR(Array("g_LightIntensityAndAngleScale")[0].x, 1.44f, 1e-5f);
  EXPECT_NEAR(Array("g_LightIntensityAndAngleScale")[1].x, 1.0f, 1e-6f);  // not scaled

  // A group claims the spot: its slot shows where the live bone carries it.
  auto bone = SceneObject::Create("bone");
  bone->transform()->set_position({3, 0, 0});
  krodu::ShowLightFollow::Group g;
  g.Bone = engine::RefOf(bone->transform());
  g.AttachNode = g.Bone;
  g.Lights = {g.Bone};
  // The reference pose is the origin without rotation or scaling, so the whole of the bone's live
  // offset of 3 along x reaches the slot.
  g.RefPosition = {{0, 0, 0}};
  g.RefRotation = {Quaternion::identity()};
  g.RefScale = {{1, 1, 1}};
  follow->Groups = {g};
  rig->Apply(0);
  // Carrying moves the position while the scaled range stays: w is still 1/36.
  ExpectNear(Array("g_LightPositionAndFalloff")[0], {3, 0, 0, 1 / 36.0f});

  follow->set_enabled(false);
  rig->Apply(0);
  // Without the follow component both effects are gone: the spot is back at its own position and
  // its range is the plain 5, so w is 1/25.
  ExpectNear(Array("g_LightPositionAndFalloff")[0], {0, 0, 0, 1 / 25.0f});
  follow->set_enabled(true);
  ShowLightRig::DebugNoFollow = true;
  rig->Apply(0);
  // The switch is static and would leak into later tests, so it is put back right after the Apply
  // and before anything is checked.
  ShowLightRig::DebugNoFollow = false;
  ExpectNear(Array("g_LightPositionAndFalloff")[0], {0, 0, 0, 1 / 25.0f});
}

TEST_F(ShowRig, RecordedCookieComesFromTheBinderOrTheFirstLightWithOne) {
  const auto texA = std::make_shared<engine::Texture2D>(4, 4);
  const auto texB = std::make_shared<engine::Texture2D>(4, 4);
  auto point = Light("point", Kind::Point, 0);
  point->transform()->set_position({0, 0, 0});
  auto spot = Light("spot", Kind::Spot, 1);
  spot->transform()->set_position({0, 0, 5});
  spot->SpotAngle = 60;
  spot->Cookie = texA;
  spot->CookieSize = {2, 0};  // floored
  spot->CookieOffset = {0.75f, 1.75f};
  rig->Apply(0);
  EXPECT_EQ(Shader::GetGlobalTexture(Shader::PropertyToID("g_LightCookieTex")), texA);
  // The scale is 0.5 over the size: 0.5 / 2 = 0.25, and the size of 0 is floored at 0.0001, giving
  // 5000. The offsets 0.75 and 1.75 differ by a whole tile and come out the same, so the whole
  // part of an offset drops out.
  ExpectNear(Vec("g_LightCookieST"), {0.25f, 5000, 0.25f, 0.25f});
  // x is the slot of the light that owns the cookie, here 1 since the point light in slot 0 has
  // none.
  EXPECT_EQ(Vec("g_LightCookieInfo"), (Vector4{1, 1, 0, 0}));
  // Half of the 60 degree cone gives k of about 1.732. At depth 5 the cone's edge lies 5 * tan 30
  // = 2.887 from the axis; times k that is 5, and divided by the depth it is 1.
  const float k = 1 / std::tan(30 * kDeg2Rad);
  ExpectNear(Vec("g_LightRight"), {k, 0, 0, 0});
  ExpectNear(Vec("g_LightUp"), {0, k, 0, 0});
  // w is minus the light's position along its forward axis, so a point's dot product plus w is its
  // depth from the light.
  ExpectNear(Vec("g_LightForward"), {0, 0, 1, -5});

  // The binder lends its cookie to the light standing on its source.
  auto binder = rigObject->AddComponent<krodu::ShowLightCookieBinder>();
  auto source = SceneObject::Create("source");
  source->transform()->set_position({0.03f, 0, 0});
  // One entry holds the source, its texture, and the cookie's size and offset. The source stands
  // 0.03 from the point light, which is near enough to match.
  binder->Entries = {{engine::RefOf(source->transform()), texB, {1, 1}, {0, 0}}};
  rig->Apply(0);
  EXPECT_EQ(binder->CurrentMatch, "point");
  EXPECT_EQ(Shader::GetGlobalTexture(Shader::PropertyToID("g_LightCookieTex")), texB);
  // The binder goes before a light's own cookie: the spot still has texA, yet slot 0 is named and
  // texB is bound.
  EXPECT_EQ(Vec("g_LightCookieInfo"), (Vector4{0, 2, 0, 0}));
  ExpectNear(Vec("g_LightForward"), {0, 0, 1, 0});

  // Out of reach, the binder matches nothing and the light's own cookie is back.
  source->transform()->set_position({0.06f, 0, 0});
  rig->Apply(0);
  EXPECT_EQ(binder->CurrentMatch, "");
  EXPECT_EQ(Vec("g_LightCookieInfo"), (Vector4{1, 1, 0, 0}));

  spot->Cookie = nullptr;
  rig->Apply(0);
  EXPECT_EQ(Vec("g_LightCookieInfo"), (Vector4{-1, 0, 0, 0}));
  // Without a cookie the slot is -1 and a white texture is bound, so the earlier texture does not
  // stay in the global.
  EXPECT_EQ(Shader::GetGlobalTexture(Shader::PropertyToID("g_LightCookieTex")),
            engine::Texture2D::whiteTexture());
}

// TryMatch is called directly with a hand-made list, so the slot it returns is simply an index
// into that list.
TEST_F(ShowRig, BinderMatchesSpotLightsByAngleAndPrefersTheNearest) {
  auto binder = SceneObject::Create("b")->AddComponent<krodu::ShowLightCookieBinder>();
  auto source = SceneObject::Create("source");
  const auto tex = std::make_shared<engine::Texture2D>(4, 4);
  binder->Entries = {{engine::RefOf(source->transform()), tex, {3, 3}, {0.5f, 0}}};
  auto far = Light("far", Kind::Point);
  // Listed before the nearer light and without a turn, so taking the first match instead of the
  // nearest would pick this one.
  far->transform()->set_position({0.04f, 0, 0});
  auto turned = Light("turned", Kind::Spot);
  // It stands exactly on the source at distance 0, so nothing but its angle keeps it from winning.
  turned->transform()->set_rotation(Quaternion::Euler(0, 4, 0));  // over the 3 degrees
  auto near = Light("near", Kind::Spot);
  near->transform()->SetPositionAndRotation({0.01f, 0, 0}, Quaternion::Euler(0, 2, 0));
  auto sun = Light("sun", Kind::Directional);  // never matched
  // Not sorted by distance or priority: the expected winner is last, at index 3.
  std::vector<Ref<ShowLight>> sorted{sun, far, turned, near};
  int slot;
  Ref<engine::Texture> cookie;
  engine::Vector2 size, offset;
  ASSERT_TRUE(binder->TryMatch(&sorted, slot, cookie, size, offset));
  EXPECT_EQ(slot, 3);
  EXPECT_EQ(cookie, tex);
  EXPECT_EQ(size, (engine::Vector2{3, 3}));
  EXPECT_EQ(binder->CurrentMatch, "near");
  // An inactive source takes its entry out of play. A failed match still writes its results: slot
  // -1 and an empty name.
  source->SetActive(false);
  EXPECT_FALSE(binder->TryMatch(&sorted, slot, cookie, size, offset));
  EXPECT_EQ(slot, -1);
  EXPECT_EQ(binder->CurrentMatch, "");
}

// --- dynamic lights ---

TEST_F(ShowRig, DynamicSelectionFiltersSortsAndPutsShadowLightsFirst) {
  auto camera = SceneObject::Create("cam")->AddComponent<engine::Camera>();
  // Every layer except 5 is visible; the light named hidden is moved onto that layer.
  camera->cullingMask = ~(1u << 5);
  rig->ShowCamera = camera;
  auto panel = SceneObject::Create("panel")->AddComponent<krodu::ShowPostPanel>();
  auto sun = Dynamic("sun", DType::Directional, 10);
  auto spot = Dynamic("spot", DType::Spot, 1);
  // Real-time shadow outranks priority: this light has 1 and still goes ahead of the sun with 10.
  spot->shadow = DShadow::RealTime;
  auto dark = Dynamic("dark", DType::Point, 9);
  dark->intensity = 0;
  auto negative = Dynamic("negative", DType::Point, 8);
  // Only an intensity of exactly zero drops a light here. A negative one is kept and reaches its
  // slot with negative colour.
  negative->intensity = -1;
  auto hidden = Dynamic("hidden", DType::Point, 7);
  hidden->sceneObject()->set_layer(5);
  auto baked = Dynamic("baked", DType::Point, 6);
  baked->mode = ShowDynamicLight::BakingMode::Baked;
  auto visibility = Dynamic("visibility", DType::Point, 5);
  // This kind of shadow does not move a light to the front: it stays last, behind the lights of
  // priority 10 and 8.
  visibility->shadow = DShadow::Visibility;
  rig->Apply(0);

  // Slots: spot (shadow first), sun, negative, visibility.
  EXPECT_EQ(Float("g_TotalLightLayerNumOfLights"), 4);
  EXPECT_EQ(Float("g_LightLayerNumOfLightsPerPixel"), 3);
  const auto sh = Array("g_LightShadowSplitIndexAndLightLayers");
  EXPECT_EQ(sh[0], (Vector4{0, 1, 0, 1}));  // the dominant light casts, on channel 0
  EXPECT_EQ(sh[1], (Vector4{-1, 1, -1, 0}));
  // The channel is also written back to the light itself, with -1 for a light that does not cast.
  EXPECT_EQ(spot->ShadowSplitIndex, 0);
  EXPECT_EQ(sun->ShadowSplitIndex, -1);
  ExpectNear(Array("g_LightPositionAndFalloff")[1], {0, 0, 0, -1});
  EXPECT_LT(Array("g_LightIntensityAndAngleScale")[2].x, 0);
  // One bit per slot, so the light in slot 3 sets 1 << 3 = 8.
  EXPECT_EQ(Shader::GetGlobalInt(Shader::PropertyToID("g_VisibilityShadowOfLights")), 1 << 3);

  // A shadow-casting point light can lead the slots but casts no spot shadow.
  spot->type = DType::Point;
  rig->Apply(0);
  EXPECT_EQ(Array("g_LightShadowSplitIndexAndLightLayers")[0], (Vector4{-1, 1, -1, 0}));
  // Nor does any light without an active panel with shadows on.
  spot->type = DType::Spot;
  // The light is a spot again and would cast as it did in the first Apply, so the panel's switch
  // alone makes the difference.
  panel->ShadowEnable = false;
  rig->Apply(0);
  EXPECT_EQ(Array("g_LightShadowSplitIndexAndLightLayers")[0].w, 0);
}

TEST_F(ShowRig, DynamicSlotValuesByType) {
  struct Case {
    const char* what;
    DType type;
    bool axial;
    Vector4 pos, lit, dir;
  };
  const float cos15 = std::cos(15 * kDeg2Rad);
  // The angles set below are 20 and 30 degrees, halved to 10 and 15: 1 / (0.98481 - 0.96593) is
  // about 52.96, and the offset about -51.16.
  const float spotScale = 1 / (std::cos(10 * kDeg2Rad) - cos15);
  // Range 2 gives a falloff of 1/4. Types without distance falloff, and the spot with axial
  // falloff off, carry 3.14 instead of 1 in red. For the spot plus, radii 1 and 1.5 give scale 1 /
  // (1 - 1.5) = -2 and offset 3, which is 1 at radius 1 and 0 at radius 1.5. The rectangle keeps
  // its slot but uploads zeros; were it dropped, the point light below it would move up and show
  // its direction w of 1.
  const Case cases[] = {
      {"directional", DType::Directional, true, {1, 2, 3, -1}, {3.14f, 0, 0, 0}, {0, 0, -1, 1}},
      {"rim", DType::Rim, true, {1, 2, 3, -1}, {3.14f, 0, 0, 0}, {0, 0, -1, 1}},
      {"point", DType::Point, true, {1, 2, 3, 0.25f}, {1, 0, 0, 0}, {0, 0, 0, 1}},
      {"spot",
       DType::Spot,
       true,
       {1, 2, 3, 0.25f},
       {1, 0, 0, spotScale},
       {0, 0, -1, -cos15 * spotScale}},
      {"spot, no axial falloff",
       DType::Spot,
       false,
       {1, 2, 3, 0},
       {3.14f, 0, 0, spotScale},
       {0, 0, -1, -cos15 * spotScale}},
      {"spot plus", DType::SpotPlus, true, {1, 2, 3, 0.25f}, {1, 0, 0, -2}, {0, 0, -1, 3}},
      {"rectangle", DType::Rectangle, true, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  auto other = Dynamic("other", DType::Point, -1);  // a second slot, so slot 0 is counted
  other->lightLayerMask = 2;
  for (const Case& c : cases) {
    auto l = Dynamic(c.what, c.type, 10);
    l->transform()->set_position({1, 2, 3});
    l->color = {1, 0, 0, 1};
    l->range = 2;
    l->spotAngle = 30;
    l->innerAngle = 20;
    l->innerRadius = 1;
    l->outerRadius = 1.5f;
    l->axialFalloff = c.axial;
    rig->Apply(0);
    ExpectNear(Array("g_LightPositionAndFalloff")[0], c.pos, 1e-3f);
    ExpectNear(Array("g_LightIntensityAndAngleScale")[0], c.lit, 1e-2f);
    ExpectNear(Array("g_LightDirectionAndAngleOffset")[0], c.dir, 1e-2f);
    // The next case needs slot 0 to itself. A leftover light of the same priority would tie with
    // it.
    engine::Object::DestroyImmediate(l->sceneObject());
  }
}

TEST_F(ShowRig, DynamicCountsCharacterLightsAndCapsTheSlots) {
  std::vector<Ref<ShowDynamicLight>> lights;
  for (int i = 0; i < 22; ++i) {
    // Two lights more than there are slots, all tied on priority.
    lights.push_back(Dynamic("l" + std::to_string(i), DType::Point, 0));
    lights.back()->lightLayerMask = 0xFFFFFFFFu;
  }
  rig->Apply(0);
  EXPECT_EQ(Float("g_TotalLightLayerNumOfLights"), 20);
  EXPECT_EQ(Float("g_LightLayerNumOfLightsPerPixel"), 3);
  // The all-bits mask is carried as its bits (a NaN as a float), never converted.
  EXPECT_EQ(Bits(Array("g_LightShadowSplitIndexAndLightLayers")[19].y), 0xFFFFFFFFu);

  for (auto& l : lights) l->lightLayerMask = 4;  // no bit 0 or 1: no character light
  rig->Apply(0);
  EXPECT_EQ(Float("g_TotalLightLayerNumOfLights"), 20);
  EXPECT_EQ(Float("g_LightLayerNumOfLightsPerPixel"), 0);
  // With no character light slot 0 stays empty, though the total is still 20 and the lights fill
  // the slots from 1 on.
  ExpectEmptySlot(0);
  EXPECT_EQ(Array("g_LightShadowSplitIndexAndLightLayers")[1].y, 4);
}

TEST_F(ShowRig, DynamicCookieOfTheFirstSlotWithOne) {
  const auto tex = std::make_shared<engine::Texture2D>(4, 4);
  // Priorities 2, 1 and 0 give slots 0, 1 and 2: no cookie, a cookie that does not count, and the
  // one that is used.
  auto plain = Dynamic("plain", DType::Point, 2);
  auto function = Dynamic("function", DType::Spot, 1);
  function->lightCookieType = 1;  // light functions take no cookie
  function->cookie = tex;
  auto spot = Dynamic("spot", DType::SpotPlus, 0);
  spot->transform()->set_position({0, 0, 2});
  spot->cookie = tex;
  spot->cookieSize = {0, 4};  // no floor here
  spot->outerRadius = 2;
  rig->Apply(0);
  EXPECT_EQ(Vec("g_LightCookieInfo"), (Vector4{2, 1, 0, 0}));
  const Vector4 st = Vec("g_LightCookieST");
  // 0.5 / 0 is infinite and goes through as it is, while 0.5 / 4 gives 0.125.
  EXPECT_TRUE(std::isinf(st.x));
  EXPECT_EQ(st.y, 0.125f);
  // For this type the axes are scaled by one over the outer radius, 1 / 2, so the edge of the beam
  // lands on 1.
  ExpectNear(Vec("g_LightRight"), {0.5f, 0, 0, 0});
  // A zero axis with w = 1 makes the depth 1 everywhere, so the cookie does not widen with
  // distance.
  EXPECT_EQ(Vec("g_LightForward"), (Vector4{0, 0, 0, 1}));
  spot->cookie = nullptr;
  rig->Apply(0);
  // The light in slot 1 still has its texture, so -1 also shows that it is not used as a fallback.
  EXPECT_EQ(Vec("g_LightCookieInfo"), (Vector4{-1, 0, 0, 0}));
}

TEST_F(ShowRig, DynamicCandidatesComeFromTheRegistryInPlayModeOnly) {
  // Both rigs share one registry, so each has to pick out the lights below its own object.
  auto otherRig = Quiet(SceneObject::Create("other"));
  auto mine = Dynamic("mine", DType::Point);
  auto theirs = Dynamic("theirs", DType::Point, 0, engine::RefOf(otherRig->sceneObject()));
  (void)theirs;
  auto added = Dynamic("added", DType::Point);  // in the registry, not yet in a cache
  rig->Apply(0);
  // Counts mine and added; theirs belongs to the other rig, which finds that one alone below.
  EXPECT_EQ(Float("g_TotalLightLayerNumOfLights"), 2);
  otherRig->Apply(0);
  EXPECT_EQ(Float("g_TotalLightLayerNumOfLights"), 1);

  // Outside play mode the children are searched again and the registry is ignored:
  // a light below the rig that never enabled (so never registered) still counts.
  engine::Application::set_isPlaying(false);
  mine->set_enabled(false);
  auto late = Dynamic("late", DType::Point);
  rig->Apply(0);
  EXPECT_EQ(Float("g_TotalLightLayerNumOfLights"), 2);  // added, late
  // Play mode is global state, so it is restored before the fixture is torn down.
  engine::Application::set_isPlaying(true);
  (void)added;
  (void)late;
}

TEST_F(ShowRig, DiagnosticReportOfADynamicUpload) {
  auto l = Dynamic("key", DType::Spot);
  // A one-time request: the next Apply writes the report and clears the flag.
  ShowLightRig::DiagRequested = true;
  rig->Apply(1.5);
  EXPECT_FALSE(ShowLightRig::DiagRequested);
  const std::string& diag = ShowLightRig::LastUploadDiag();
  // rfind with start position 0 can match nowhere but at the beginning, so this checks the first
  // words of the report.
  EXPECT_EQ(diag.rfind("Apply(t=1.50) DynamicMode=True (ShowDynamicLight in children 1", 0), 0u)
      << diag;
  // No camera was given to the rig, and the report then shows a culling mask with every layer set.
  EXPECT_NE(diag.find("UploadDynamicLights: found 1, mask+intensity passed 1, pending 1, slots "
                      "count=1, characterCount=1, camera cullingMask=0xFFFFFFFF, cookieDone=False"),
            std::string::npos)
      << diag;
  EXPECT_NE(diag.find("  [0] key type=Spot mode=Realtime isBaked=False layer=0 mask=1 bright=1.000 "
                      "shadow=None"),
            std::string::npos)
      << diag;
  // These two numbers are read back from the shader globals, so the report also shows what
  // actually arrived there.
  EXPECT_NE(diag.find("GetGlobalFloat(g_TotalLightLayerNumOfLights)=1  "
                      "GetGlobalFloat(g_LightLayerNumOfLightsPerPixel)=1"),
            std::string::npos)
      << diag;
}

}  // namespace
