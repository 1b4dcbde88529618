// Post-processing volumes and their blend, the lens-flare drawer, and the frame log's
// JSON dump.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "engine/core/error.h"
#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/render/camera.h"
#include "engine/render/command_buffer.h"
#include "engine/render/components.h"
#include "engine/render/compute.h"
#include "engine/render/device.h"
#include "engine/render/frame_dump.h"
#include "engine/render/graphics.h"
#include "engine/render/lens_flare.h"
#include "engine/render/volume.h"
#include "support/player_fixture.h"

namespace {

using engine::BoolParameter;
using engine::ClampedFloatParameter;
using engine::ClampedIntParameter;
using engine::Color;
using engine::ColorParameter;
using engine::CommandKind;
using engine::FloatParameter;
using engine::IntParameter;
using engine::LensFlareCommonSRP;
using engine::MinFloatParameter;
using engine::PropertyToID;
using engine::Ref;
using engine::SceneObject;
using engine::TextureParameter;
using engine::Vector2;
using engine::Vector3;
using engine::Vector4;
using engine::Vector4Parameter;
using engine::Volume;
using engine::VolumeManager;
using engine::VolumeProfile;

// A settings kind with one parameter of every kind.
class TestSettings final : public engine::VolumeComponent {
  KRODU_OBJECT(TestSettings, VolumeComponent)

 public:
  // The default of 0.5 is the starting value of the threshold blends below, so their expected
  // numbers depend on it: a half-weight volume asking for 2 gives 0.5 + (2 - 0.5) x 0.5 = 1.25.
  ClampedFloatParameter threshold{0.5f, 0, 2};
  MinFloatParameter intensity{0, 0};
  ClampedIntParameter skip{0, 0, 2};
  IntParameter count{3};
  FloatParameter scale{1};
  ColorParameter tint{Color::white(), true, false};
  BoolParameter rt{false};
  TextureParameter lut{};
  Vector4Parameter curve{{1, 2, 3, 4}};

  TestSettings() {
    displayName = "Test/Settings";
    // These nine parameters are what parameters() later reports. A new field has to be added to
    // this list as well as declared, and the count of 9 checked further down has to follow.
    RegisterParameters(threshold, intensity, skip, count, scale, tint, rt, lut, curve);
  }
  // Intensity starts at 0, so a component that no volume has touched is inactive until a blend
  // raises it.
  bool IsActive() const override { return active && intensity.value() > 0; }
};
KRODU_DEFINE_TYPE(TestSettings, "Test.TestSettings")

class Volumes : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    // Registering the type gives the manager's stack a TestSettings component; Blend and the stack
    // tests fetch it from there, so this has to come before them.
    VolumeManager::instance().Register<TestSettings>();
  }

  // A volume on its own object with a profile holding one TestSettings.
  struct Placed {
    Ref<Volume> volume;
    Ref<TestSettings> settings;
  };
  static Placed MakeVolume(const std::string& name, float priority, float weight,
                           bool global = true) {
    // Add is called without its overrides flag, so a fresh volume changes nothing until a test
    // calls Override on a parameter. The returned settings are the profile's own component, which
    // is why later edits through them show up in the next Blend without further wiring.
    auto object = SceneObject::Create(name);
    auto volume = object->AddComponent<Volume>();
    volume->profile = std::make_shared<VolumeProfile>(name);
    volume->priority = priority;
    volume->weight = weight;
    volume->isGlobal = global;
    return {volume, volume->profile->Add<TestSettings>()};
  }
  // Runs one update of the default stack and returns the stack's own component, not a snapshot. A
  // later Blend overwrites the values seen through an earlier result, so read them first. The
  // default arguments mean no trigger, which leaves local volumes out, and a mask with every layer
  // bit set.
  static Ref<TestSettings> Blend(const engine::Transform* trigger = nullptr,
                                 uint32_t mask = 0xffffffffu) {
    auto& manager = VolumeManager::instance();
    manager.Update(trigger, mask);
    return manager.stack()->GetComponent<TestSettings>();
  }
};

TEST_F(Volumes, ParametersClampOnSetAndBlendByTheirKind) {
  ClampedFloatParameter clamped{9, 0, 2};
  EXPECT_EQ(clamped.value(), 2);  // the default is clamped too
  struct FloatCase {
    // The last column belongs to a MinFloatParameter, which has a lower limit of 0 and no upper
    // one. That is why 5 stays 5 there but becomes 2 in the clamped column.
    float set, clamped, min;
  };
  for (const auto& c : std::vector<FloatCase>{{5, 2, 5},
                                              {-1, 0, 0},
                                              {1.25f, 1.25f, 1.25f},
                                              {std::numeric_limits<float>::quiet_NaN(), 0, 0}}) {
    // The same object is reused from case to case. It holds 1.25 when NaN arrives, so the expected
    // 0 shows that NaN falls to the lower limit and is neither stored nor ignored.
    clamped.set_value(c.set);
    EXPECT_EQ(clamped.value(), c.clamped) << c.set;
    MinFloatParameter min{1, 0};
    // Override stores the value through the same limit as set_value and also raises overrideState,
    // the flag that lets a volume's parameter take part in a blend.
    min.Override(c.set);
    EXPECT_EQ(min.value(), c.min) << c.set;
    EXPECT_TRUE(min.overrideState);
  }
  ClampedIntParameter skip{0, 0, 2};
  skip.set_value(7);
  EXPECT_EQ(skip.value(), 2);
  skip.set_value(-7);
  EXPECT_EQ(skip.value(), 0);

  // Interpolation: numbers lerp (integers round), colours and vectors lerp per channel,
  // flags and textures switch as soon as t is above 0.
  FloatParameter f{0};
  EXPECT_FLOAT_EQ(f.Interp(1, 3, 0.25f), 1.5f);
  IntParameter i{0};
  // The lerp is done in fractions and rounded at the end: 0 to 3 gives 1.2 and then 1.5, which
  // become 1 and 2, and 4 down to 0 by 0.4 gives 2.4, which becomes 2. Truncating would give 1 for
  // the second case.
  EXPECT_EQ(i.Interp(0, 3, 0.4f), 1);
  EXPECT_EQ(i.Interp(0, 3, 0.5f), 2);
  EXPECT_EQ(i.Interp(4, 0, 0.4f), 2);
  ColorParameter c{Color::black()};
  // Alpha is interpolated like the other channels: black has alpha 1 and the target 0, so halfway
  // is 0.5.
  Color mid = c.Interp(Color::black(), Color{1, 0.5f, 0, 0}, 0.5f);
  EXPECT_EQ(mid, (Color{0.5f, 0.25f, 0, 0.5f}));
  Vector4Parameter v{{}};
  EXPECT_EQ(v.Interp({0, 0, 0, 0}, {2, 4, 6, 8}, 0.5f), (Vector4{1, 2, 3, 4}));
  BoolParameter b{false};
  EXPECT_FALSE(b.Interp(false, true, 0));
  EXPECT_TRUE(b.Interp(false, true, 0.01f));
  auto tex = std::make_shared<engine::Texture2D>(4, 4);
  TextureParameter t{};
  EXPECT_EQ(t.Interp(nullptr, tex, 0), nullptr);
  EXPECT_EQ(t.Interp(nullptr, tex, 0.01f), tex);
  // A blend goes through the same clamp as a set.
  ClampedFloatParameter target{0, 0, 1}, source{0, 0, 2};
  source.set_value(2);
  // The limits used are the target's own: the full blend reaches 2, which the source allows, and
  // is cut to 1. The source was only given a value, not overridden, so BlendTowards itself does
  // not look at overrideState; that choice is made before it is called.
  target.BlendTowards(source, 1);
  EXPECT_EQ(target.value(), 1);
}

TEST_F(Volumes, GlobalVolumesBlendLowestPriorityFirstAtTheirWeights) {
  // Enabled high priority first, so that only the priority can order them.
  auto high = MakeVolume("high", 1, 1);
  // The order shows in the result. Low first gives 0.5, 1.25, then 1; high first would give 0.5,
  // 1, then 1.5.
  high.settings->threshold.Override(1);
  high.settings->intensity.Override(2);
  auto low = MakeVolume("low", 0, 0.5f);
  low.settings->threshold.Override(2);
  low.settings->skip.Override(2);
  low.settings->rt.Override(true);
  low.settings->tint.Override(Color{0, 0, 0, 0});

  auto s = Blend();
  // 0.5 towards 2 by 0.5 (low), then towards 1 at full weight (high).
  EXPECT_FLOAT_EQ(s->threshold.value(), 1);
  EXPECT_FLOAT_EQ(s->intensity.value(), 2);
  // Skip goes from 0 halfway to 2, the flag flips at a weight of 0.5 just as it would at 1, and
  // the white tint ends halfway to transparent black, alpha included.
  EXPECT_EQ(s->skip.value(), 1);
  EXPECT_TRUE(s->rt.value());
  EXPECT_EQ(s->tint.value(), (Color{0.5f, 0.5f, 0.5f, 0.5f}));
  // The stack's own flag is raised for a parameter that some volume has blended, so a reader can
  // tell a blended value from an untouched default.
  EXPECT_TRUE(s->threshold.overrideState);
  // What no volume overrides keeps the type's default.
  EXPECT_FLOAT_EQ(s->scale.value(), 1);
  EXPECT_FALSE(s->scale.overrideState);
  EXPECT_TRUE(s->IsActive());

  high.volume->weight = 0.5f;
  EXPECT_FLOAT_EQ(Blend()->threshold.value(), 1.125f);  // 1.25 towards 1 by half
  high.volume->weight = 1;
  // The priority changes while the volume is already enabled. The next update has to notice it; an
  // order fixed at enabling time would still blend high last and give 1.
  low.volume->priority = 2;  // now blends last: 1 towards 2 by half
  EXPECT_FLOAT_EQ(Blend()->threshold.value(), 1.5f);
  // A weight above 1 counts as 1 (seen on a parameter without limits).
  low.settings->scale.Override(3);
  // Scale has no limits, so an unclamped weight would be visible: 1 towards 3 by 3 would overshoot
  // to 7. On threshold the upper limit of 2 would hide the difference.
  low.volume->weight = 3;
  EXPECT_FLOAT_EQ(Blend()->scale.value(), 3);
}

TEST_F(Volumes, ALocalVolumeFadesWithTheTriggersDistanceToItsBox) {
  auto local = MakeVolume("local", 0, 1, false);
  local.volume->transform()->set_position({10, 0, 0});
  local.volume->size = {2, 2, 2};  // x from 9 to 11
  // The fade is linear: the volume's weight is multiplied by 1 - distance / blendDistance, where
  // the distance runs from the trigger to the nearest point of the box. With the default of 0.5
  // and a target of 2, the threshold is 0.5 + 1.5 x that factor.
  local.volume->blendDistance = 4;
  local.settings->threshold.Override(2);
  auto trigger = SceneObject::Create("trigger");
  auto* at = trigger->transform();

  struct Case {
    Vector3 position;
    Vector3 scale;
    float threshold;
  };
  for (const auto& c : std::vector<Case>{
           {{10, 0.5f, 0}, {1, 1, 1}, 2},    // inside
           {{13, 0, 0}, {1, 1, 1}, 1.25f},   // 2 out of 4: half weight
           {{15, 0, 0}, {1, 1, 1}, 0.5f},    // at blendDistance: nothing
           {{30, 0, 0}, {1, 1, 1}, 0.5f},    // far
           {{10, 4, 0}, {1, 1, 1}, 0.875f},  // 3 above the box: a quarter
           {{13, 0, 0}, {2, 1, 1}, 1.625f},  // the object's scale widens the box to 8..12
       }) {
    // Scaling moves the box's faces but not the fade length. At x = 13 with scale 2 the nearest
    // face is at 12, so the distance is 1 out of an unscaled 4, the factor 0.75 and the threshold
    // 1.625.
    local.volume->transform()->set_localScale(c.scale);
    at->set_position(c.position);
    EXPECT_FLOAT_EQ(Blend(at)->threshold.value(), c.threshold)
        << c.position.x << "," << c.position.y << " scale " << c.scale.x;
  }
  // A turned box: 90 degrees about y puts its long side along z.
  local.volume->size = {6, 2, 2};
  // The last case left the x scale at 2, which would stretch the box, so it is put back before the
  // rotation is tested.
  local.volume->transform()->set_localScale({1, 1, 1});
  local.volume->transform()->set_rotation(engine::Quaternion::Euler(0, 90, 0));
  // After the turn the box spans z from -3 to 3, so this point lies on its face and gets full
  // weight. If the rotation were ignored the box would end at z = 1, the distance would be 2 and
  // the threshold 1.25.
  at->set_position({10, 0, 3});
  EXPECT_FLOAT_EQ(Blend(at)->threshold.value(), 2);
  // Without a trigger local volumes are left out.
  EXPECT_FLOAT_EQ(Blend(nullptr)->threshold.value(), 0.5f);
}

TEST_F(Volumes, OnlyOverriddenParametersOfActiveComponentsOfVolumesInTheMaskBlend) {
  auto a = MakeVolume("a", 0, 1);
  a.settings->threshold.Override(2);
  a.settings->count.set_value(9);  // set but not overridden
  auto s = Blend();
  EXPECT_FLOAT_EQ(s->threshold.value(), 2);
  EXPECT_EQ(s->count.value(), 3);

  // The mask holds one bit per layer, so layer 3 is bit 1 << 3. The layer is changed after the
  // volume was enabled, and the following updates must use the new one.
  a.volume->sceneObject()->set_layer(3);
  EXPECT_FLOAT_EQ(Blend(nullptr, ~(1u << 3))->threshold.value(), 0.5f);
  EXPECT_FLOAT_EQ(Blend(nullptr, 1u << 3)->threshold.value(), 2);

  // Four ways to take a volume out are tried one at a time: the layer mask above, then the
  // inactive settings, the disabled volume and the zero weight. Each switch is restored before the
  // next, so that only one cause can explain the default of 0.5.
  a.settings->active = false;
  EXPECT_FLOAT_EQ(Blend()->threshold.value(), 0.5f);
  a.settings->active = true;
  a.volume->set_enabled(false);
  EXPECT_FLOAT_EQ(Blend()->threshold.value(), 0.5f);
  // A disabled volume is left out of the manager's list altogether, even for a mask that accepts
  // every layer, rather than being skipped later during the blend.
  EXPECT_TRUE(VolumeManager::instance().GetVolumes(~0u).empty());
  a.volume->set_enabled(true);
  a.volume->weight = 0;
  EXPECT_FLOAT_EQ(Blend()->threshold.value(), 0.5f);

  // A profile holds one component per type; Add with overrides marks every parameter.
  EXPECT_THROW(a.volume->profile->Add<TestSettings>(), engine::Exception);
  auto profile = std::make_shared<VolumeProfile>("all");
  auto all = profile->Add<TestSettings>(true);
  for (auto* p : all->parameters()) EXPECT_TRUE(p->overrideState);
  // This must match the number of parameters registered by the TestSettings constructor.
  EXPECT_EQ(all->parameters().size(), 9u);
  EXPECT_TRUE(profile->Remove<TestSettings>());
  EXPECT_FALSE(profile->Has<TestSettings>());
}

TEST_F(Volumes, TheStackKeepsItsComponentsAndResetsTheirValuesOnEveryUpdate) {
  auto& manager = VolumeManager::instance();
  // The reference is taken before this test blends anything and is kept to the end. It must remain
  // the stack's component through the updates, which lets a renderer fetch it once and read fresh
  // values from it after each one.
  Ref<TestSettings> held = manager.stack()->GetComponent<TestSettings>();
  ASSERT_TRUE(held);
  EXPECT_FALSE(held->IsActive());
  auto a = MakeVolume("a", 0, 1);
  a.settings->intensity.Override(3);
  Blend();
  EXPECT_EQ(manager.stack()->GetComponent<TestSettings>(), held);
  EXPECT_FLOAT_EQ(held->intensity.value(), 3);
  EXPECT_TRUE(held->IsActive());
  // Once the volume goes, the next update brings the defaults back.
  SceneObject::DestroyImmediate(a.volume->sceneObject());
  Blend();
  EXPECT_FLOAT_EQ(held->intensity.value(), 0);
  EXPECT_FALSE(held->intensity.overrideState);

  // A stack of its own is blended apart from the default one.
  auto b = MakeVolume("b", 0, 1);
  b.settings->intensity.Override(5);
  auto own = manager.CreateStack();
  // This overload writes only to the stack it is given. The default stack was last updated before
  // volume b existed, so its intensity stays at 0 while the new stack reads 5.
  manager.Update(*own, nullptr, ~0u);
  EXPECT_FLOAT_EQ(own->GetComponent<TestSettings>()->intensity.value(), 5);
  EXPECT_FLOAT_EQ(held->intensity.value(), 0);
  EXPECT_NE(own->GetComponent<TestSettings>(), held);
}

// --- lens flares ---

class LensFlares : public testing_support::PlayerTest {
 protected:
  // The drawer takes its screen size from these numbers, not from the 80 by 45 target. Both are
  // 16:9, and the height to width ratio of 0.5625 enters the expected quad widths below.
  static constexpr float kWidth = 320, kHeight = 180;

  void SetUp() override {
    PlayerTest::SetUp();
    auto object = SceneObject::Create("Main Camera");
    camera_ = object->AddComponent<engine::Camera>();
    material_ = std::make_shared<engine::Material>("Test/LensFlare");
    target_ = std::make_shared<engine::RenderTexture>(80, 45, 0);
  }

  // ScreenOf and Draw both use this matrix, so expected positions follow whatever conventions the
  // projection conversion applies. Building either one differently could flip or shift the
  // expectations.
  engine::Matrix4x4 ViewProj() const {
    return engine::GL::GetGPUProjectionMatrix(camera_->projectionMatrix(), true) *
           camera_->worldToCameraMatrix();
  }
  // Projects a world position and divides by w, giving coordinates with the screen centre at 0.
  // Use it only for points in front of the camera: in the camera's plane w is 0 and the division
  // has no meaning.
  Vector2 ScreenOf(Vector3 position) const {
    Vector4 clip = ViewProj() * Vector4(position, 1);
    return {clip.x / clip.w, clip.y / clip.w};
  }

  Ref<engine::LensFlareComponentSRP> MakeFlare(Vector3 position,
                                               std::vector<engine::LensFlareDataElementSRP> e) {
    auto object = SceneObject::Create("flare");
    object->transform()->set_position(position);
    auto flare = object->AddComponent<engine::LensFlareComponentSRP>();
    flare->lensFlareData = std::make_shared<engine::LensFlareDataSRP>("data");
    flare->lensFlareData->elements = std::move(e);
    return flare;
  }

  // Draws every registered flare for the camera into target_.
  void Draw(engine::CommandBuffer& cmd, const LensFlareCommonSRP::Attenuation& attenuation,
            bool cameraRelative = false, bool debugView = false) {
    Vector3 eye = camera_->transform()->position();
    engine::Matrix4x4 vp = ViewProj();
    // Multiplying by the eye's translation on the right cancels the camera's position in the
    // matrix, so it expects positions measured from the eye. For an eye at (-3, 2, -5) the world
    // point (2, 1, 10) goes in as (5, -1, 15) and lands on the same screen spot.
    if (cameraRelative) vp = vp * engine::Matrix4x4::Translate(eye);
    LensFlareCommonSRP::DoLensFlareDataDrivenCommon(
        material_, camera_, kWidth, kHeight, false, 0, 0, cameraRelative, eye, vp, cmd, target_,
        attenuation, PropertyToID("_FlareOcclusionTex"), PropertyToID("_FlareOcclusionIndex"),
        PropertyToID("_FlareTex"), PropertyToID("_FlareColorValue"), PropertyToID("_FlareData0"),
        PropertyToID("_FlareData1"), PropertyToID("_FlareData2"), PropertyToID("_FlareData3"),
        PropertyToID("_FlareData4"), debugView);
  }

  static void ExpectVector(const engine::PropertySheet& block, const char* name, Vector4 expected) {
    Vector4 v = block.GetVector(PropertyToID(name));
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(v[i], expected[i], 1e-5f) << name << "[" << i << "]";
  }

  Ref<engine::Camera> camera_;
  Ref<engine::Material> material_;
  Ref<engine::RenderTexture> target_;
};

TEST_F(LensFlares, WithoutAnEnabledFlareNothingIsRecorded) {
  auto& drawer = LensFlareCommonSRP::Instance();
  EXPECT_TRUE(drawer.IsEmpty());
  engine::CommandBuffer cmd;
  int asked = 0;
  // The comma expression counts the call and then returns full attenuation. The count must stay 0,
  // since with no enabled flare there is nothing to ask about.
  auto count = [&](engine::Light*, engine::Camera*, Vector3) { return ++asked, 1.0f; };
  Draw(cmd, count);
  EXPECT_EQ(cmd.size(), 0u);

  auto flare = MakeFlare({0, 0, 10}, {engine::LensFlareDataElementSRP{}});
  EXPECT_FALSE(drawer.IsEmpty());
  ASSERT_EQ(drawer.GetData().size(), 1u);
  // Disabling takes the flare out of the shared drawer. The same command buffer can be used again
  // because the first Draw left it empty, without even a render target change.
  flare->set_enabled(false);
  EXPECT_TRUE(drawer.IsEmpty());
  Draw(cmd, count);
  EXPECT_EQ(cmd.size(), 0u);
  EXPECT_EQ(asked, 0);
}

TEST_F(LensFlares, AFlareInFrontDrawsAQuadPerElementWithItsValuesAndTheAttenuation) {
  auto texture = std::make_shared<engine::Texture2D>(8, 8);
  engine::LensFlareDataElementSRP glow;
  glow.intensity = 2;
  glow.tint = {1, 0.5f, 0.25f, 0.8f};
  glow.lensFlareTexture = texture;
  glow.size = 0.1f;
  glow.aspectRatio = 2;
  glow.rotation = 90;
  engine::LensFlareDataElementSRP ghosts;
  // Position runs along the line from the light through the screen centre: 0 is at the light and 1
  // is its mirror image. The element therefore lands at minus the light's screen position, plus
  // the offset of 0.1 in x.
  ghosts.position = 1;
  ghosts.positionOffset = {0.1f, 0};
  ghosts.count = 3;
  ghosts.spacing = 0.2f;
  ghosts.blendMode = engine::LensFlareBlendMode::Screen;
  engine::LensFlareDataElementSRP hidden;
  hidden.visible = false;
  Vector3 at{2, 1, 10};
  auto flare = MakeFlare(at, {glow, ghosts, hidden});
  flare->intensity = 0.5f;
  flare->useOcclusion = true;
  auto light = flare->sceneObject()->AddComponent<engine::Light>();

  engine::Light* askedLight = nullptr;
  engine::Camera* askedCamera = nullptr;
  Vector3 askedWo;
  engine::CommandBuffer cmd("LensFlare");
  Draw(cmd, [&](engine::Light* l, engine::Camera* c, Vector3 wo) {
    askedLight = l;
    askedCamera = c;
    askedWo = wo;
    return 0.5f;
  });
  EXPECT_EQ(askedLight, light.get());
  EXPECT_EQ(askedCamera, camera_.get());
  // The camera is still at the origin here, so the direction from the flare to it is simply the
  // negated flare position, normalised.
  Vector3 towardsCamera = (Vector3{} - at).normalized();
  EXPECT_NEAR(askedWo.x, towardsCamera.x, 1e-5f);
  EXPECT_NEAR(askedWo.z, towardsCamera.z, 1e-5f);

  auto commands = cmd.commands();
  // One render target change is followed by one draw per visible element. The three copies in
  // ghosts are instances of a single draw, and the hidden element leaves no command.
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0].kind, CommandKind::SetRenderTarget);
  EXPECT_EQ(commands[0].color[0], engine::RenderTargetIdentifier(target_));
  Vector2 light2 = ScreenOf(at);
  ASSERT_GT(std::fabs(light2.x), 0.05f);  // off the centre, so that placement shows

  const auto& first = commands[1];
  EXPECT_EQ(first.kind, CommandKind::DrawProcedural);
  EXPECT_EQ(first.topology, engine::MeshTopology::Quads);
  EXPECT_EQ(first.vertexCount, 4);
  EXPECT_EQ(first.instanceCount, 1);
  EXPECT_EQ(first.pass, 0);
  EXPECT_EQ(first.material, material_);
  ASSERT_TRUE(first.hasBlock);
  EXPECT_EQ(first.block.GetTexture(PropertyToID("_FlareTex")), texture);
  // 2 (element) x 0.5 (flare) x 0.5 (attenuation) on the tint's colour; its alpha kept.
  ExpectVector(first.block, "_FlareColorValue", {0.5f, 0.25f, 0.125f, 0.8f});
  ExpectVector(first.block, "_FlareData0", {light2.x, light2.y, 0, 1});
  // The width is corrected for the screen's shape: 0.1 x aspect ratio 2 x 180 / 320 = 0.1125,
  // while the height keeps the plain size of 0.1.
  ExpectVector(first.block, "_FlareData1", {0.1f * 2 * kHeight / kWidth, 0.1f, 0, 0});
  ExpectVector(first.block, "_FlareData2", {light2.x, light2.y, 0, 1});
  ExpectVector(first.block, "_FlareData4", {1, 0, 0.5f, 0});
  EXPECT_EQ(first.block.GetInt(PropertyToID("_FlareOcclusionIndex")), 0);
  EXPECT_TRUE(first.block.GetTexture(PropertyToID("_FlareOcclusionTex")));

  const auto& second = commands[2];
  EXPECT_EQ(second.instanceCount, 3);
  // The blend mode's number is used directly as the material's pass index, so the order of the
  // shader's passes has to match the enum.
  EXPECT_EQ(second.pass, static_cast<int>(engine::LensFlareBlendMode::Screen));
  // An element without a texture draws with the white one. Its default tint and intensity leave
  // just the flare's 0.5 times the attenuation's 0.5, hence 0.25 in each colour channel with alpha
  // untouched.
  EXPECT_EQ(second.block.GetTexture(PropertyToID("_FlareTex")), engine::Texture2D::whiteTexture());
  ExpectVector(second.block, "_FlareColorValue", {0.25f, 0.25f, 0.25f, 1});
  // Mirrored through the centre, then offset; copies step back towards the light.
  ExpectVector(second.block, "_FlareData0", {-light2.x + 0.1f, -light2.y, 1, 0});
  // The light's own screen position is sent with each element, wherever the element itself is
  // placed; the last number is the copy count.
  ExpectVector(second.block, "_FlareData2", {light2.x, light2.y, 1, 3});
  ExpectVector(second.block, "_FlareData3", {light2.x * -0.4f, light2.y * -0.4f, 0, 0});

  // Camera-relative: the same place through a matrix without the camera's translation.
  camera_->transform()->set_position({-3, 2, -5});
  engine::CommandBuffer absolute, relative;
  auto one = [](engine::Light*, engine::Camera*, Vector3) { return 1.0f; };
  Draw(absolute, one, false);
  Draw(relative, one, true);
  ASSERT_EQ(absolute.size(), 3u);
  ASSERT_EQ(relative.size(), 3u);
  Vector4 a = absolute.commands()[1].block.GetVector(PropertyToID("_FlareData2"));
  Vector4 r = relative.commands()[1].block.GetVector(PropertyToID("_FlareData2"));
  EXPECT_NEAR(a.x, r.x, 1e-4f);
  EXPECT_NEAR(a.y, r.y, 1e-4f);
  // The position is projected again after the camera moved. Comparing the two draws only with each
  // other would not notice if both still used the old camera.
  Vector2 moved = ScreenOf(at);
  EXPECT_NEAR(a.x, moved.x, 1e-4f);

  // The debug view clears the target before the flares.
  engine::CommandBuffer debug;
  Draw(debug, one, false, true);
  ASSERT_GE(debug.size(), 2u);
  // The clear comes second because it acts on the bound target, which the command before it has
  // just set.
  EXPECT_EQ(debug.commands()[1].kind, CommandKind::ClearRenderTarget);
}

TEST_F(LensFlares, AFlareBehindTheCameraOrFullyAttenuatedDrawsNothing) {
  struct Case {
    Vector3 position;
    float attenuation;
    std::size_t commands;
  };
  // Both causes of rejection leave the buffer completely empty, without a render target change. A
  // drawn flare with one element makes two commands, the target and the quad. The point in the
  // camera's plane has to be rejected before the division by its w of 0.
  for (const auto& c : std::vector<Case>{
           {{0, 0, -10}, 1, 0},    // behind
           {{50, 0, 0.0f}, 1, 0},  // in the camera's plane
           {{0, 0, 10}, 0, 0},     // in front, attenuated away
           {{60, 0, 10}, 1, 2},    // in front but off screen: its ghosts may still show
       }) {
    auto flare = MakeFlare(c.position, {engine::LensFlareDataElementSRP{}});
    engine::CommandBuffer cmd;
    Draw(cmd, [&](engine::Light*, engine::Camera*, Vector3) { return c.attenuation; });
    EXPECT_EQ(cmd.size(), c.commands) << c.position.x << "," << c.position.z;
    // Draw handles every registered flare, so one left over from this case would add its commands
    // to the next.
    SceneObject::DestroyImmediate(flare->sceneObject());
  }
  // A directional light's flare is where the light comes from, wherever its object is.
  {
    auto sun = MakeFlare({0, 0, -10}, {engine::LensFlareDataElementSRP{}});
    auto light = sun->sceneObject()->AddComponent<engine::Light>();
    light->type = engine::LightType::Directional;
    // The turn makes the light's forward -z, so its light arrives from +z, in front of the camera.
    // The object itself sits behind the camera and would be rejected by its position. The
    // direction handed to the callback is the reversed forward, hence z = 1.
    sun->transform()->set_rotation(engine::Quaternion::Euler(0, 180, 0));  // shining at the camera
    engine::CommandBuffer cmd;
    Vector3 seen;
    Draw(cmd, [&](engine::Light* l, engine::Camera*, Vector3 wo) {
      EXPECT_EQ(l, light.get());
      seen = wo;
      return 1.0f;
    });
    EXPECT_EQ(cmd.size(), 2u);
    EXPECT_NEAR(seen.z, 1, 1e-5f);
    SceneObject::DestroyImmediate(sun->sceneObject());
  }
  // Attenuation is only asked for flares that attenuate by light shape.
  auto flare = MakeFlare({0, 0, 10}, {engine::LensFlareDataElementSRP{}});
  flare->attenuationByLightShape = false;
  engine::CommandBuffer cmd;
  // The callback would remove the flare with its 0 if its answer were used, so the two commands
  // show that it is not.
  Draw(cmd, [](engine::Light*, engine::Camera*, Vector3) { return 0.0f; });
  EXPECT_EQ(cmd.size(), 2u);
}

TEST(LensFlareAttenuation, LightShapes) {
  EXPECT_EQ(LensFlareCommonSRP::ShapeAttenuationPointLight(), 1);
  // Builds a unit vector turned by the given angle from +z in the xz plane, so its dot product
  // with the light's forward is the cosine of that angle.
  auto dir = [](float degrees) {
    float r = degrees * engine::mathf::kDeg2Rad;
    return Vector3{std::sin(r), 0, std::cos(r)};
  };
  struct Case {
    float degrees;  // between the light's forward (+z) and the direction to the camera
    // The cosine of the angle, cut off at 0: 60 degrees gives 0.5, and 150 gives 0 instead of
    // about -0.87.
    float dirLight;
    // Between the cones the cosine is mapped to t from 0 to 1 and smoothed as t x t x (3 - 2t). At
    // 22.5 degrees, with edges at 15 and 30, t = (0.92388 - 0.86603) / (0.96593 - 0.86603) =
    // 0.579, which gives 0.6177.
    float spot;      // spot angle 60 (30 each side), inner cone at half of it
    // With equal cones the ramp has no width and its divisor would be 0. The result must then be a
    // plain step at 30 degrees, 1 at 29 and 0 at 31, never NaN.
    float hardSpot;  // the same with equal cones
  };
  for (const auto& c :
       std::vector<Case>{{0, 1, 1, 1},
                         {10, std::cos(10 * engine::mathf::kDeg2Rad), 1, 1},
                         {22.5f, std::cos(22.5f * engine::mathf::kDeg2Rad), 0.6176864f, 1},
                         {29, std::cos(29 * engine::mathf::kDeg2Rad), 0.0209298f, 1},
                         {31, std::cos(31 * engine::mathf::kDeg2Rad), 0, 0},
                         {60, 0.5f, 0, 0},
                         {90, 0, 0, 0},
                         {150, 0, 0, 0}}) {
    Vector3 wo = dir(c.degrees);
    EXPECT_NEAR(LensFlareCommonSRP::ShapeAttenuationDirLight({0, 0, 1}, wo), c.dirLight, 1e-5f)
        << c.degrees;
    EXPECT_NEAR(LensFlareCommonSRP::ShapeAttenuationSpotConeLight({0, 0, 1}, wo, 60, 0.5f), c.spot,
                2e-4f)
        << c.degrees;
    EXPECT_NEAR(LensFlareCommonSRP::ShapeAttenuationSpotConeLight({0, 0, 1}, wo, 60, 1), c.hardSpot,
                1e-5f)
        << c.degrees;
  }
}

TEST(LensFlarePanini, DistanceZeroKeepsThePointAndCropToFitKeepsTheEdges) {
  engine::Matrix4x4 p = engine::Matrix4x4::Perspective(90, 16.0f / 9, 0.3f, 100);
  for (Vector2 clip : {Vector2{0.5f, 0.3f}, Vector2{-0.9f, 0.7f}}) {
    // Crop to fit is fully on here, so at distance 0 the fitting scale must also come out as 1 for
    // the point to stay where it is.
    Vector2 same = LensFlareCommonSRP::PaniniPosition(clip, p, 0, 1);
    EXPECT_NEAR(same.x, clip.x, 1e-5f);
    EXPECT_NEAR(same.y, clip.y, 1e-5f);
  }
  Vector2 centre = LensFlareCommonSRP::PaniniPosition({0, 0}, p, 1, 0.5f);
  EXPECT_NEAR(centre.x, 0, 1e-6f);
  EXPECT_NEAR(centre.y, 0, 1e-6f);
  // Fitted, the side edges stay and what lies between is pushed out (the middle widens);
  // unfitted, the edges come in.
  EXPECT_NEAR(LensFlareCommonSRP::PaniniPosition({1, 0}, p, 1, 1).x, 1, 1e-5f);
  EXPECT_GT(LensFlareCommonSRP::PaniniPosition({0.5f, 0}, p, 1, 1).x, 0.5f);
  EXPECT_LT(LensFlareCommonSRP::PaniniPosition({1, 0}, p, 1, 0).x, 1);
}

// --- the frame dump ---

class FrameDump : public testing_support::PlayerTest {};

// Looks up a member and reports a missing one without ending the test, because the fatal
// assertions of GoogleTest need a function that returns void. The fallback is static so that the
// returned reference stays valid, but it is a JSON null, so the caller still has to check before
// indexing into it.
const rapidjson::Value& Member(const rapidjson::Value& v, const char* name) {
  EXPECT_TRUE(v.IsObject() && v.HasMember(name)) << name;
  static const rapidjson::Value none;
  return v.IsObject() && v.HasMember(name) ? v[name] : none;
}

TEST_F(FrameDump, AFrameWritesItsCamerasPassesAndCommands) {
  using engine::Graphics;
  auto camera = SceneObject::Create("Main Camera")->AddComponent<engine::Camera>();
  auto reflection = SceneObject::Create("Reflection")->AddComponent<engine::Camera>();
  reflection->targetTexture = std::make_shared<engine::RenderTexture>(128, 64, 16);
  reflection->targetTexture->set_name("ReflectionRT");
  auto shader = std::make_shared<engine::Shader>("Test/Bloom");
  engine::Shader::Register(shader);
  auto material = std::make_shared<engine::Material>(shader);
  material->set_name("Bloom");
  material->SetFloat("_Intensity", 0.75f);
  material->EnableKeyword("_CUSTOMBLOOM");
  auto leaked = std::make_shared<engine::RenderTexture>(16, 16, 0);
  leaked->set_name("Leaked");

  // The log may already hold entries from the set-up; the exact counts checked below need it to
  // start empty.
  Graphics::log().Clear();
  Graphics::Record(CommandKind::FrameBegin);
  // Recorded before a camera is pushed, so it belongs to the dump's outside list and not to a
  // camera.
  engine::Shader::SetGlobalFloat(PropertyToID("_Outside"), std::numeric_limits<float>::infinity());
  Graphics::PushCamera(camera);
  Graphics::Record(CommandKind::CameraBegin);
  {
    // A camera rendered from inside the first one's work.
    Graphics::PushCamera(reflection);
    Graphics::Record(CommandKind::CameraBegin);
    engine::CommandBuffer mirror("Mirror");
    // The built-in camera target stands for whichever camera is current when the buffer runs. Here
    // that is the reflection texture; the same identifier in the Blit below resolves to the back
    // buffer, since the main camera has no target texture.
    mirror.SetRenderTarget(engine::BuiltinRenderTextureType::CameraTarget);
    Graphics::ExecuteCommandBuffer(mirror);
    Graphics::Record(CommandKind::CameraEnd);
    Graphics::PopCamera();
  }
  // This comes after the main camera's begin record, which is why that record ends up in a
  // separate first pass with event -1.
  Graphics::SetPassEvent(550);
  Graphics::Record(CommandKind::PassBegin).command.text = "CustomPostProcessing";
  engine::CommandBuffer cmd("CustomPostProcessing");
  int temp = PropertyToID("_GrabRenderPass");
  cmd.GetTemporaryRT(temp, 64, 32);
  cmd.SetRenderTarget(temp);
  engine::MaterialPropertyBlock block;
  block.SetVector("_Curv", {0.5f, 0.25f, 1, 0});
  block.SetInt("_OpenLut", 1);
  cmd.DrawProcedural(engine::Matrix4x4::identity(), material, 4, engine::MeshTopology::Triangles, 3,
                     1, &block);
  cmd.Blit(temp, engine::BuiltinRenderTextureType::CameraTarget, material, 5);
  cmd.ReleaseTemporaryRT(temp);
  Graphics::ExecuteCommandBuffer(cmd);
  // The entry is written by hand, with the texture attached, to exercise the dump without leaking
  // a real temporary.
  Graphics::Record(CommandKind::TemporariesNotReturned).textures.push_back(leaked);
  Graphics::Record(CommandKind::CameraEnd);
  Graphics::PopCamera();
  // Rendered again later in the frame: an entry of its own.
  Graphics::PushCamera(reflection);
  Graphics::Record(CommandKind::CameraBegin);
  Graphics::Record(CommandKind::CameraEnd);
  Graphics::PopCamera();
  Graphics::Record(CommandKind::FrameEnd);

  std::ostringstream out;
  engine::WriteFrameJson(Graphics::log(), out);
  rapidjson::Document doc;
  doc.Parse(out.str().c_str());
  ASSERT_FALSE(doc.HasParseError()) << out.str();
  EXPECT_EQ(Member(doc, "records").GetUint64(), Graphics::log().size());

  const auto& outside = Member(doc, "outside");
  ASSERT_EQ(outside.Size(), 3u);
  EXPECT_STREQ(outside[0]["kind"].GetString(), "FrameBegin");
  EXPECT_STREQ(outside[1]["kind"].GetString(), "SetGlobal");
  EXPECT_TRUE(outside[1]["value"]["_Outside"].IsNull());  // infinity has no JSON form
  EXPECT_STREQ(outside[2]["kind"].GetString(), "FrameEnd");

  // Cameras in the order they began; the nested one has its own entry, and so has each
  // time a camera renders.
  const auto& cameras = Member(doc, "cameras");
  ASSERT_EQ(cameras.Size(), 3u);
  EXPECT_STREQ(cameras[2]["name"].GetString(), "Reflection");
  // The second rendering of the same camera holds just its begin and end records and is not merged
  // into the earlier entry.
  EXPECT_EQ(cameras[2]["passes"][0]["commands"].Size(), 2u);
  EXPECT_STREQ(cameras[0]["name"].GetString(), "Main Camera");
  EXPECT_EQ(cameras[0]["instanceId"].GetInt(), camera->GetInstanceID());
  EXPECT_STREQ(cameras[0]["target"].GetString(), "Backbuffer");
  EXPECT_STREQ(cameras[1]["name"].GetString(), "Reflection");
  EXPECT_STREQ(cameras[1]["target"]["name"].GetString(), "ReflectionRT");
  // Index 1 is the SetRenderTarget, as the camera's begin record comes first in its pass.
  const auto& mirrorTarget = cameras[1]["passes"][0]["commands"][1]["targets"]["color"][0];
  EXPECT_STREQ(mirrorTarget["name"].GetString(), "ReflectionRT");
  EXPECT_EQ(mirrorTarget["width"].GetInt(), 128);

  const auto& passes = Member(cameras[0], "passes");
  ASSERT_EQ(passes.Size(), 2u);
  EXPECT_EQ(passes[0]["event"].GetInt(), -1);
  EXPECT_EQ(passes[1]["event"].GetInt(), 550);
  EXPECT_STREQ(passes[1]["name"].GetString(), "CustomPostProcessing");
  const auto& commands = passes[1]["commands"];
  std::vector<std::string> kinds;
  for (const auto& c : commands.GetArray()) kinds.push_back(c["kind"].GetString());
  EXPECT_EQ(kinds, (std::vector<std::string>{"PassBegin", "GetTemporaryRT", "SetRenderTarget",
                                             "DrawProcedural", "Blit", "ReleaseTemporaryRT",
                                             "TemporariesNotReturned", "CameraEnd"}));

  const auto& got = commands[1]["temporary"];
  EXPECT_STREQ(got["name"].GetString(), "_GrabRenderPass");
  EXPECT_EQ(got["texture"]["width"].GetInt(), 64);
  // The release must still describe the texture it gives back, so its size has to be known at that
  // point and not only when it was obtained.
  EXPECT_EQ(commands[5]["temporary"]["texture"]["height"].GetInt(), 32);

  const auto& draw = commands[3];
  EXPECT_STREQ(draw["buffer"].GetString(), "CustomPostProcessing");
  EXPECT_STREQ(draw["material"].GetString(), "Bloom");
  EXPECT_STREQ(draw["shader"].GetString(), "Test/Bloom");
  EXPECT_EQ(draw["pass"].GetInt(), 4);
  EXPECT_EQ(draw["vertexCount"].GetInt(), 3);
  // The draw sets no target itself; the dump shows the one left bound by the earlier
  // SetRenderTarget, recognisable by its width of 64.
  EXPECT_EQ(draw["targets"]["color"][0]["width"].GetInt(), 64);
  EXPECT_EQ(draw["block"]["_OpenLut"].GetInt(), 1);
  EXPECT_DOUBLE_EQ(draw["block"]["_Curv"][1].GetDouble(), 0.25);
  // Values set on the material are listed apart from those in the property block, so a reader can
  // tell which of the two supplied a number.
  EXPECT_DOUBLE_EQ(draw["materialValues"]["_Intensity"].GetDouble(), 0.75);
  EXPECT_STREQ(draw["materialKeywords"][0].GetString(), "_CUSTOMBLOOM");

  const auto& blit = commands[4];
  EXPECT_EQ(blit["pass"].GetInt(), 5);
  EXPECT_EQ(blit["source"]["width"].GetInt(), 64);
  EXPECT_STREQ(blit["targets"]["color"][0].GetString(), "Backbuffer");

  const auto& notReturned = Member(cameras[0], "temporariesNotReturned");
  ASSERT_EQ(notReturned.Size(), 1u);
  EXPECT_STREQ(notReturned[0]["name"].GetString(), "Leaked");
  // The same texture appears both in the camera's summary and in the command that reported it.
  EXPECT_STREQ(commands[6]["textures"][0]["name"].GetString(), "Leaked");
}

TEST_F(FrameDump, ADispatchNamesItsKernelAndThreadGroupsWithTheValuesItRanWith) {
  using engine::Graphics;
  auto cs = std::make_shared<engine::ComputeShader>();
  cs->set_name("Mirror");
  cs->kernels = {{"Clear"}, {"Resolve"}};
  auto target = std::make_shared<engine::RenderTexture>(32, 16, 0);
  target->set_enableRandomWrite(true);
  target->set_name("Colour");

  Graphics::log().Clear();
  engine::CommandBuffer cmd("Compute");
  cmd.SetComputeFloatParam(cs, PropertyToID("_Height"), 1.5f);
  // The texture is bound to kernel 1, the one dispatched next, whereas the float above is set for
  // the shader without naming a kernel.
  cmd.SetComputeTextureParam(cs, 1, PropertyToID("ColorRT"), target);
  cmd.DispatchCompute(cs, 1, 4, 2, 1);
  cmd.DispatchCompute(nullptr, 0, 1, 1, 1);
  Graphics::ExecuteCommandBuffer(cmd);

  std::ostringstream out;
  engine::WriteFrameJson(Graphics::log(), out);
  rapidjson::Document doc;
  doc.Parse(out.str().c_str());
  ASSERT_FALSE(doc.HasParseError()) << out.str();
  const auto& outside = Member(doc, "outside");
  // No camera is pushed, so the four commands land in the outside list in order: two parameter
  // settings and two dispatches. That puts the real dispatch at index 2 and the one without a
  // shader at 3.
  ASSERT_EQ(outside.Size(), 4u);
  const auto& dispatch = outside[2];
  EXPECT_STREQ(dispatch["kind"].GetString(), "DispatchCompute");
  EXPECT_STREQ(dispatch["compute"]["shader"].GetString(), "Mirror");
  // The kernel index 1 is turned into its name through the shader's kernel list, where Resolve
  // comes second.
  EXPECT_STREQ(dispatch["compute"]["kernel"].GetString(), "Resolve");
  const auto& groups = dispatch["compute"]["threadGroups"];
  ASSERT_EQ(groups.Size(), 3u);
  EXPECT_EQ(groups[0].GetInt(), 4);
  EXPECT_EQ(groups[1].GetInt(), 2);
  EXPECT_EQ(groups[2].GetInt(), 1);
  EXPECT_DOUBLE_EQ(dispatch["computeValues"]["_Height"].GetDouble(), 1.5);
  EXPECT_STREQ(dispatch["computeValues"]["ColorRT"]["name"].GetString(), "Colour");
  // A dispatch without a shader still says what it asked for.
  EXPECT_TRUE(outside[3]["compute"]["shader"].IsNull());
  EXPECT_TRUE(outside[3]["compute"]["kernel"].IsNull());
  EXPECT_EQ(outside[3]["compute"]["threadGroups"][0].GetInt(), 1);
}

}  // namespace
