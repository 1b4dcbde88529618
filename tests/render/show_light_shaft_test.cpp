// Light shafts: the source and mask registries, the mask material, and the shaft chain
// a camera records (sample, masks, radial blur steps, apply into the shared result).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/application.h"
#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/render/camera.h"
#include "engine/render/components.h"
#include "engine/render/graphics.h"
#include "engine/render/material.h"
#include "engine/render/render_texture.h"
#include "engine/render/shader.h"
#include "render/show/show_effect.h"
#include "render/show/show_light.h"
#include "render/show/show_light_shaft.h"
#include "render/show/show_post_panel.h"
#include "support/player_fixture.h"

namespace {

using engine::CommandBuffer;
using engine::CommandKind;
using engine::FrameRecord;
using engine::Graphics;
using engine::IsAlive;
using engine::Ref;
using engine::RenderBufferLoadAction;
using engine::RenderTexture;
using engine::RenderTextureFormat;
using engine::SceneObject;
using engine::Texture;
using engine::Vector3;
using engine::Vector4;
using krodu::ShowEffect;
using krodu::ShowLight;
using krodu::ShowLightShaft;
using krodu::ShowLightShaftMask;
using krodu::ShowPostPanel;
using ID = krodu::ShowEffect::ID;

// The vector under this id is checked as x: occlusion on, y: bloom on, z: 1 in the apply draw of a
// source with occlusion and 0 in its sample and blur draws, w: the sample count.
const int kShaftFlags = engine::PropertyToID("_ShaftFlags");
const int kCutOff = engine::PropertyToID("_CutOff");

// Fixture for the shaft chain. A test places sources and masks in the scene, sets the panel, and
// calls Render, which records the chain and executes it; the checks then read the command log.
// ShowEffect keeps its buffers and the looked-up pass indices from one Render to the next, so a
// test that changes the shader's passes has to do so before its first Render or call
// ShowEffect::Release in between.
class ShowShaft : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    // The masks' materials end up with this very shader, which is how a test can tell that the
    // chain found the registered one.
    post_ = std::make_shared<engine::Shader>("Hidden/Show/Post");
    // Named passes at indices of their own, so that a draw shows which one it used.
    post_->passes = {{"X", {}}, {"SAMPLE", {}}, {"Y", {}}, {"BLUR", {}}, {"BLUR_APPLY", {}}};
    engine::Shader::Register(post_);
    panel_ = SceneObject::Create("stage")->AddComponent<ShowPostPanel>();
    panel_->LightShaftEnable = true;
    // Orthographic, size 5, square, at the origin looking along +z: a point (x, y, z)
    // lands on the viewport at ((x / 5 + 1) / 2, (y / 5 + 1) / 2) with depth z.
    camera_ = SceneObject::Create("camera")->AddComponent<engine::Camera>();
    camera_->orthographic = true;
    camera_->orthographicSize = 5;
    // With aspect 1 the half width equals the half height of 5, so x and y map to the viewport by
    // the same formula.
    camera_->set_aspect(1);
    source_ = RenderTexture::GetTemporary(64, 64, 0, RenderTextureFormat::ARGBHalf);
  }
  // Temporaries go back while the fixture's engine state still stands; the base class is torn down
  // last, mirroring SetUp.
  void TearDown() override {
    ShowEffect::ReleaseTemps();
    RenderTexture::ReleaseTemporary(source_);
    PlayerTest::TearDown();
  }

  // The component enters the registry as soon as it is added to the active object, so the order of
  // the calls to this helper is the order in which the chain takes the sources.
  static Ref<ShowLightShaft> Source(Vector3 position, const std::string& name = "light") {
    auto object = SceneObject::Create(name);
    object->transform()->set_position(position);
    return object->AddComponent<ShowLightShaft>();
  }
  // The renderer is added before the mask, so the mask finds it on its object from the start. A
  // null material leaves the renderer's list untouched, which gives the case of a mask with
  // nothing to copy.
  static Ref<ShowLightShaftMask> Mask(Vector3 position, const Ref<engine::Material>& material) {
    auto object = SceneObject::Create("mask");
    object->transform()->set_position(position);
    auto renderer = object->AddComponent<engine::MeshRenderer>();
    renderer->set_localBounds({{0, 0, 0}, {1, 1, 1}});
    if (material) renderer->sharedMaterials = {material};
    return object->AddComponent<ShowLightShaftMask>();
  }

  // Recording and execution are separate steps: the log is cleared between them, so afterwards it
  // holds the commands of this call alone. The return value is what the chain reported while
  // recording, null when it had nothing to draw.
  Ref<RenderTexture> Render(int w = 1920, int h = 1080) {
    CommandBuffer commands("ShowEffect");
    auto result = ShowEffect::RenderLightShaft(commands, *panel_, *camera_, source_, w, h);
    Graphics::log().Clear();
    Graphics::ExecuteCommandBuffer(commands);
    return result;
  }
  static std::vector<const FrameRecord*> Records(CommandKind kind) {
    return Graphics::log().Select([kind](const FrameRecord& r) { return r.command.kind == kind; });
  }
  // Matches DrawMesh alone. Mask draws also carry a pass number but are of kind DrawRenderer, so
  // they never mix into these counts.
  static std::vector<const FrameRecord*> Draws(int pass) {
    return Graphics::log().Select([pass](const FrameRecord& r) {
      return r.command.kind == CommandKind::DrawMesh && r.command.pass == pass;
    });
  }
  // Positions of the named passes in the list that SetUp builds. A test that installs another list
  // shifts them: with SAMPLE and BLUR_APPLY alone the indices become 0 and 1.
  static constexpr int kSample = 1, kBlur = 3, kApply = 4;

  Ref<engine::Shader> post_;
  Ref<ShowPostPanel> panel_;
  Ref<engine::Camera> camera_;
  Ref<RenderTexture> source_;
};

// --- registries and masks ---

TEST_F(ShowShaft, RegistriesFollowEnableAndDisableInOrder) {
  auto a = Source({0, 0, 5}, "a");
  auto b = Source({0, 0, 5}, "b");
  EXPECT_EQ(ShowLightShaft::Instances(), (std::vector<ShowLightShaft*>{a.get(), b.get()}));
  // Disabling takes the entry out and enabling appends it, so a moves from the front to the back:
  // a, b becomes b, a.
  a->set_enabled(false);
  a->set_enabled(true);
  EXPECT_EQ(ShowLightShaft::Instances(), (std::vector<ShowLightShaft*>{b.get(), a.get()}));
  // Destroying the object also takes its component out of the registry, at once, so no dangling
  // pointer stays in the list.
  engine::Object::DestroyImmediate(b->sceneObject());
  EXPECT_EQ(ShowLightShaft::Instances(), (std::vector<ShowLightShaft*>{a.get()}));

  auto material = std::make_shared<engine::Material>(post_);
  auto mask = Mask({0, 0, 5}, material);
  ASSERT_TRUE(mask->Renderer());
  EXPECT_EQ(mask->Renderer(), mask->sceneObject()->GetComponent<engine::Renderer>());
  EXPECT_EQ(ShowLightShaftMask::Instances(), (std::vector<ShowLightShaftMask*>{mask.get()}));
  auto made = mask->MaskMaterial(post_);
  ASSERT_TRUE(made);
  // Disabling destroys the mask material at once, in play mode too.
  mask->set_enabled(false);
  EXPECT_TRUE(ShowLightShaftMask::Instances().empty());
  EXPECT_FALSE(IsAlive(made));
  mask->set_enabled(true);
  // The local reference still holds the destroyed material, so its address can't be reused and a
  // different pointer really means a new material.
  EXPECT_NE(mask->MaskMaterial(post_), made);
}

// The mask material takes its property values from the renderer's shared material, its shader from
// the argument and its cutoff from the component. The shared material itself has to stay as it
// was, since other renderers may use it.
TEST_F(ShowShaft, MaskMaterialIsACopyMadeOnceWithTheMaskShader) {
  auto own = std::make_shared<engine::Shader>("Fx/Particles");
  auto material = std::make_shared<engine::Material>(own);
  material->SetFloat("_Soft", 3);
  auto mask = Mask({0, 0, 5}, material);
  mask->CutoffThreshold = 0.25f;

  // Without a shader nothing is made, and the failure isn't remembered: the next call, with a
  // shader, still makes the material.
  EXPECT_EQ(mask->MaskMaterial(nullptr), nullptr);
  auto made = mask->MaskMaterial(post_);
  ASSERT_TRUE(made);
  EXPECT_NE(made, material);
  EXPECT_EQ(made->shader(), post_);
  EXPECT_EQ(material->shader(), own);
  EXPECT_FLOAT_EQ(made->GetFloat("_Soft"), 3);
  EXPECT_FLOAT_EQ(made->GetFloat(kCutOff), 0.25f);
  EXPECT_TRUE(engine::HasFlag(made->hideFlags(), engine::HideFlags::NotSavedAndHidden));

  // Made once: later shader or cutoff changes leave it as it is.
  mask->CutoffThreshold = 0.5f;
  auto other = std::make_shared<engine::Shader>("Other");
  // The argument counts for the first successful call alone. This also lets a test pass nullptr
  // later to ask for the existing material without making one.
  EXPECT_EQ(mask->MaskMaterial(other), made);
  EXPECT_EQ(made->shader(), post_);
  EXPECT_FLOAT_EQ(made->GetFloat(kCutOff), 0.25f);

  // No shared material, or no renderer: none.
  auto bare = Mask({0, 0, 5}, nullptr);
  EXPECT_EQ(bare->MaskMaterial(post_), nullptr);
  auto lone = SceneObject::Create("lone")->AddComponent<ShowLightShaftMask>();
  EXPECT_EQ(lone->Renderer(), nullptr);
  EXPECT_EQ(lone->MaskMaterial(post_), nullptr);
}

// Either kind of light is enough to make a source directional: a point show light doesn't hide a
// directional engine light on the same object. The second half checks the signed distance of one
// viewport coordinate from the screen.
TEST_F(ShowShaft, DirectionalSourcesAndBorderDistance) {
  struct Case {
    const char* name;
    int show;    // -1 none, else the ShowLight kind
    int engine;  // -1 none, else the engine light type
    bool expected;
  };
  const Case cases[] = {
      {"nothing", -1, -1, false},
      {"directional show light", 0, -1, true},
      {"spot show light", 2, -1, false},
      {"point show light over a directional engine light", 1, 1, true},
      {"directional engine light", -1, 1, true},
      {"point engine light", -1, 2, false},
  };
  for (const Case& c : cases) {
    auto source = Source({0, 0, 5}, c.name);
    // The light's type is set after the component is added, so the answer must come from the value
    // at the time of the call.
    if (c.show >= 0)
      source->sceneObject()->AddComponent<ShowLight>()->Type =
          static_cast<ShowLight::LightKind>(c.show);
    if (c.engine >= 0)
      source->sceneObject()->AddComponent<engine::Light>()->type =
          static_cast<engine::LightType>(c.engine);
    EXPECT_EQ(ShowEffect::ShaftDirectional(*source), c.expected) << c.name;
  }

  struct Border {
    float c, expected;
  };
  // Inside 0 to 1, both ends included, the distance is 0. Below it the coordinate itself is
  // returned, so -0.25 stays -0.25; above it the part beyond 1 is, so 1.3 gives 0.3.
  for (const Border& b :
       {Border{0, 0}, Border{0.5f, 0}, Border{1, 0}, Border{-0.25f, -0.25f}, Border{1.3f, 0.3f}})
    EXPECT_NEAR(ShowEffect::ScreenBorderDistance(b.c), b.expected, 1e-6f) << b.c;
}

// --- the chain ---

TEST_F(ShowShaft, OneSourceSamplesBlursAndAppliesIntoTheClearedResult) {
  // With the fixture's camera this point lands at x = (1 / 5 + 1) / 2 = 0.6 and y = (-2 / 5 + 1) /
  // 2 = 0.3, at depth 10, the values expected in ShaftLight below.
  auto source = Source({1, -2, 10});
  source->TintColor = {0.5f, 0.25f, 1, 1};
  source->Threshold = 0.2f;
  source->MaxBrightness = 50;
  source->Intensity = 2;
  source->Darkness = 0.3f;
  source->DepthRange = 900;
  auto result = Render(1920, 1080);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->name(), "ShowLightShaft");
  // The chain works at half the size it is given, 1920 x 1080 to 960 x 540, and the result stays
  // at that size.
  EXPECT_EQ(result->width(), 960);
  EXPECT_EQ(result->height(), 540);
  EXPECT_EQ(result->format(), RenderTextureFormat::ARGBHalf);
  EXPECT_FALSE(result->useMipMap());
  // The effect owns the result and keeps it across frames, so a caller must not hand it back to
  // the temporary pool.
  EXPECT_FALSE(result->isTemporary());

  // Samples 12 and 3 iterations: sample into 1, blur 1 -> 2 -> 1, apply 1 into 0.
  auto draws = Records(CommandKind::DrawMesh);
  ASSERT_EQ(draws.size(), 4u);
  const int passes[] = {kSample, kBlur, kBlur, kApply};
  const float base = 12 * 0.4f;
  // Radius per draw: none for the sample, then base^k * 0.1 for blur step k. With base 4.8 that is
  // 0.1 for step 0 and 0.48 for step 1; the apply draw gets 1.
  const float radii[] = {0, 0.1f, std::min(base * 0.1f, 1.0f), 1};
  const float applyFlag[] = {0, 0, 0, 1};
  // The two working buffers aren't exposed, so they are identified by the targets of the first two
  // draws.
  Ref<Texture> buffer1 = draws[0]->colorTargets[0];
  Ref<Texture> buffer2 = draws[1]->colorTargets[0];
  ASSERT_TRUE(buffer1 && buffer2);
  EXPECT_NE(buffer1, buffer2);
  EXPECT_NE(buffer1, result);
  EXPECT_EQ(buffer1->width(), 960);
  const Ref<Texture> targets[] = {buffer1, buffer2, buffer1, result};
  // Read side by side with the targets: no draw reads the texture it writes to, which is why two
  // buffers are needed and why the steps alternate between them.
  const Ref<Texture> reads[] = {source_, buffer1, buffer2, buffer1};
  for (std::size_t i = 0; i < draws.size(); ++i) {
    SCOPED_TRACE(i);
    // The property block is the one recorded with the draw. The radius and the apply flag differ
    // between draws of the same source, so a single shared block seen at its last state would fail
    // here.
    const auto& block = draws[i]->command.block;
    EXPECT_EQ(draws[i]->command.pass, passes[i]);
    EXPECT_EQ(draws[i]->command.mesh, ShowEffect::Quad());
    EXPECT_EQ(draws[i]->command.matrix, engine::Matrix4x4::identity());
    EXPECT_EQ(draws[i]->colorTargets[0], targets[i]);
    EXPECT_EQ(block.GetTexture(ID::MainTex2), reads[i]);
    EXPECT_EQ(block.GetVector(ID::ShaftTintAndThreshold), (Vector4{0.5f, 0.25f, 1, 0.2f}));
    const Vector4 light = block.GetVector(ID::ShaftLight);
    EXPECT_NEAR(light.x, 0.6f, 1e-5f);
    EXPECT_NEAR(light.y, 0.3f, 1e-5f);
    EXPECT_NEAR(light.z, 10, 1e-4f);
    EXPECT_NEAR(light.w, radii[i], 1e-5f);
    EXPECT_EQ(block.GetVector(ID::ShaftEffect), (Vector4{50, 2, 0.3f, 900}));
    EXPECT_EQ(block.GetVector(ID::ShaftTexSize), (Vector4{960, 540, 1 / 960.0f, 1 / 540.0f}));
    EXPECT_EQ(block.GetVector(kShaftFlags), (Vector4{1, 1, applyFlag[i], 12}));
  }
  // The result is bound without loading and cleared (colour only) to opaque black.
  auto clears = Records(CommandKind::ClearRenderTarget);
  ASSERT_EQ(clears.size(), 1u);
  EXPECT_EQ(clears[0]->colorTargets[0], result);
  EXPECT_TRUE(clears[0]->command.clearColor);
  EXPECT_FALSE(clears[0]->command.clearDepth);
  EXPECT_EQ(clears[0]->command.backgroundColor, (engine::Color{0, 0, 0, 1}));
  // The apply draw adds to what the result holds, so the clear has to come before it.
  EXPECT_LT(clears[0]->sequence, draws[3]->sequence);
  auto binds = Records(CommandKind::SetRenderTarget);
  EXPECT_EQ(binds.back()->colorTargets[0], result);
  // DontCare leaves the contents undefined after the bind. That is fine just because the clear
  // follows; without the clear old or random pixels would show through.
  EXPECT_EQ(binds.back()->command.colorLoad[0], RenderBufferLoadAction::DontCare);
  EXPECT_TRUE(Records(CommandKind::SetViewProjectionMatrices).empty());  // no masks

  // The buffers are kept at their size, and made again for another one.
  auto again = Render(1920, 1080);
  EXPECT_EQ(again, result);
  EXPECT_EQ(Records(CommandKind::DrawMesh)[0]->colorTargets[0], buffer1);
  // Odd sizes are halved rounding down: 1281 gives 640 and 721 gives 360.
  auto smaller = Render(1281, 721);
  EXPECT_NE(smaller, result);
  // A change of size frees the old texture straight away, so a result must not be held across a
  // Render of another size.
  EXPECT_FALSE(result->IsCreated());
  EXPECT_EQ(smaller->width(), 640);
  EXPECT_EQ(smaller->height(), 360);
  EXPECT_EQ(Records(CommandKind::DrawMesh)[0]->command.block.GetVector(ID::ShaftTexSize),
            (Vector4{640, 360, 1 / 640.0f, 1 / 360.0f}));
}

// Iterations count the apply pass, so there is one blur draw fewer, and none for 1 or 0. Each blur
// swaps the buffers: after an even number the picture is in buffer 1, after an odd number in
// buffer 2. With 6 iterations, 5 blurs end in buffer 2.
TEST_F(ShowShaft, SampleCountAndIterationsChooseTheBuffersApplied) {
  Source({0, 0, 10});
  struct Case {
    int samples, iterations;
    // The count sent to the shader, which can differ from the panel's: 7 and 5 both become 6, and
    // 17 becomes 16.
    float count;
    int blurs;
    int applied;  // 1 or 2: the buffer the apply pass reads
  };
  const Case cases[] = {
      {7, 3, 6, 2, 1},   {16, 3, 16, 2, 1}, {17, 3, 16, 2, 1}, {5, 3, 6, 2, 1},
      {12, 1, 12, 0, 1}, {12, 2, 12, 1, 2}, {12, 0, 12, 0, 1}, {12, 6, 12, 5, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.samples << " samples, " << c.iterations << " iterations");
    panel_->LightShaftSamples = c.samples;
    panel_->LightShaftIterations = c.iterations;
    ASSERT_TRUE(Render());
    const auto sample = Draws(kSample);
    const auto blurs = Draws(kBlur);
    const auto apply = Draws(kApply);
    ASSERT_EQ(sample.size(), 1u);
    ASSERT_EQ(apply.size(), 1u);
    EXPECT_EQ(static_cast<int>(blurs.size()), c.blurs);
    EXPECT_EQ(sample[0]->command.block.GetVector(kShaftFlags).w, c.count);
    const Ref<Texture> buffer1 = sample[0]->colorTargets[0];
    const Ref<Texture> read = apply[0]->command.block.GetTexture(ID::MainTex2);
    EXPECT_EQ(read == buffer1, c.applied == 1);
    // Radius terms: base^k times the extend, at most 1.
    const float base = static_cast<float>(c.samples) * 0.4f;
    // With 12 samples and 6 iterations the radii run 0.1, 0.48 and then 1 for the rest, because
    // 4.8 * 4.8 * 0.1 = 2.304 is cut to the limit.
    for (std::size_t k = 0; k < blurs.size(); ++k)
      EXPECT_NEAR(blurs[k]->command.block.GetVector(ID::ShaftLight).w,
                  std::min(std::pow(base, static_cast<float>(k)) * 0.1f, 1.0f), 1e-5f)
          << k;
  }
}

// A directional source has no useful position. Its shaft starts at the camera's position moved
// against the light direction by the far clip distance, so the object's own place doesn't matter.
TEST_F(ShowShaft, DirectionalSourcesShineFromTheFarPlane) {
  auto source = Source({0, 0, 0});
  source->sceneObject()->AddComponent<ShowLight>()->Type = ShowLight::LightKind::Directional;
  // The light has to face the camera. Shining along +z it would put the start point behind the
  // camera, where a source is skipped, and Render would return null.
  source->transform()->set_eulerAngles({10, 180, 0});  // shining back at the camera, tilted
  // Camera and light stand apart so that a start point measured from the light instead of the
  // camera would give another depth.
  camera_->transform()->set_position({0, 0, -2});
  camera_->farClipPlane = 100;
  const Vector3 eye{0, 0, -2};
  const Vector3 forward = source->transform()->forward();
  struct Case {
    // An override replaces the object's forward unless it is almost zero: 1e-7 counts as unset. It
    // needs no unit length, as it is normalized before use.
    Vector3 override;
    Vector3 direction;
  };
  const Case cases[] = {
      {{0, 0, 0}, forward},
      {{0, 0, 1e-7f}, forward},
      {{0.1f, 0, -4}, Vector3{0.1f, 0, -4}.normalized()},
  };
  for (const Case& c : cases) {
    source->OverrideDirection = c.override;
    ASSERT_TRUE(Render());
    // For the last row the direction is about (0.025, 0, -1), so the point lies near x = -2.5 and
    // the viewport x is (-2.5 / 5 + 1) / 2 = 0.25.
    const Vector3 expected = camera_->WorldToViewportPoint(eye - c.direction * 100.0f);
    const Vector4 light = Draws(kSample)[0]->command.block.GetVector(ID::ShaftLight);
    EXPECT_NEAR(light.x, expected.x, 1e-4f) << c.override.z;
    EXPECT_NEAR(light.y, expected.y, 1e-4f) << c.override.z;
    EXPECT_NEAR(light.z, expected.z, 1e-3f) << c.override.z;
  }
}

// A source is drawn when occlusion or bloom is left for it. Being behind the camera rules out
// both, being far off screen rules out bloom alone. At (8, 8) the viewport point is (1.3, 1.3),
// 0.3 outside each way, and keeps bloom; at (10, 10) it is (1.5, 1.5) and loses it.
TEST_F(ShowShaft, SourcesBehindOrFarOffScreenContributeOnlyWhatTheirSwitchesAllow) {
  auto source = Source({0, 0, 10});
  struct Case {
    const char* name;
    Vector3 position;
    bool occlusion, bloom;
    bool drawn;
    float bloomFlag;
  };
  const Case cases[] = {
      {"on screen", {0, 0, 10}, true, true, true, 1},
      {"behind the camera", {0, 0, -10}, true, true, false, 0},
      {"just outside a corner: 0.3 each way", {8, 8, 10}, false, true, true, 1},
      {"farther out: no bloom, occlusion off", {10, 10, 10}, false, true, false, 0},
      {"farther out with occlusion", {10, 10, 10}, true, true, true, 0},
      {"bloom switched off", {0, 0, 10}, true, false, true, 0},
      {"both switched off", {0, 0, 10}, false, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    source->transform()->set_position(c.position);
    source->UseOcclusion = c.occlusion;
    source->UseBloom = c.bloom;
    auto result = Render();
    EXPECT_EQ(result != nullptr, c.drawn);
    const auto sample = Draws(kSample);
    ASSERT_EQ(sample.size(), c.drawn ? 1u : 0u);
    if (!c.drawn) {
      // The skip is decided before anything is recorded: no bind and no clear is left behind by a
      // source that isn't drawn.
      EXPECT_EQ(Graphics::log().size(), 0u);
      continue;
    }
    const Vector4 flags = sample[0]->command.block.GetVector(kShaftFlags);
    EXPECT_EQ(flags.x, c.occlusion ? 1 : 0);
    EXPECT_EQ(flags.y, c.bloomFlag);
    EXPECT_EQ(Draws(kApply)[0]->command.block.GetVector(kShaftFlags).z, c.occlusion ? 1 : 0);
  }
}

TEST_F(ShowShaft, LaterSourcesAreAppliedOverTheEarlierOnes) {
  auto first = Source({0, 0, 10}, "first");
  Source({0, 0, -10}, "behind");  // skipped: the next one is still the first to clear
  auto second = Source({1, 1, 10}, "second");
  // The missing bloom marks this source, so the check of the second sample's flags proves which
  // source it belongs to.
  second->UseBloom = false;
  // One iteration means no blur, leaving a sample and an apply draw per source.
  panel_->LightShaftIterations = 1;
  auto result = Render();
  ASSERT_TRUE(result);
  auto samples = Draws(kSample);
  auto applies = Draws(kApply);
  ASSERT_EQ(samples.size(), 2u);
  ASSERT_EQ(applies.size(), 2u);
  EXPECT_EQ(samples[1]->command.block.GetVector(kShaftFlags).y, 0);
  for (const FrameRecord* a : applies) EXPECT_EQ(a->colorTargets[0], result);
  EXPECT_EQ(Records(CommandKind::ClearRenderTarget).size(), 1u);
  // The result's binds: the first without loading (then cleared), the second loaded.
  std::vector<RenderBufferLoadAction> loads;
  // The working buffers are bound as well, so the list is narrowed to the binds of the result.
  for (const FrameRecord* b : Records(CommandKind::SetRenderTarget))
    if (b->colorTargets[0] == result) loads.push_back(b->command.colorLoad[0]);
  EXPECT_EQ(loads, (std::vector<RenderBufferLoadAction>{RenderBufferLoadAction::DontCare,
                                                        RenderBufferLoadAction::Load}));
  // The clear belongs to the first source's apply, so this order shows that one source is finished
  // before the next is sampled. It has to be, since both go through the same working buffers.
  EXPECT_LT(Records(CommandKind::ClearRenderTarget)[0]->sequence, samples[1]->sequence);
}

TEST_F(ShowShaft, MasksInViewAreDrawnIntoTheSampleWithTheCameraMatrices) {
  Source({0, 0, 10}, "a");
  Source({1, 0, 10}, "b");
  auto material = std::make_shared<engine::Material>(std::make_shared<engine::Shader>("Fx/A"));
  auto seen = Mask({0, 0, 20}, material);
  // The view reaches 5 units to either side, so a mask at x = 50 is culled.
  auto unseen = Mask({50, 0, 20}, material);
  auto behind = Mask({0, 0, -20}, material);
  auto bare = Mask({0, 0, 20}, nullptr);  // no shared material: skipped
  // Two iterations give one blur per source, so blurs[i] below belongs to source i.
  panel_->LightShaftIterations = 2;
  ASSERT_TRUE(Render());

  auto masks = Records(CommandKind::DrawRenderer);
  ASSERT_EQ(masks.size(), 2u);  // once per source
  auto samples = Draws(kSample);
  auto blurs = Draws(kBlur);
  auto matrices = Records(CommandKind::SetViewProjectionMatrices);
  ASSERT_EQ(matrices.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const FrameRecord* m = masks[i];
    EXPECT_EQ(m->command.renderer, seen->Renderer());
    EXPECT_EQ(m->command.material, seen->MaskMaterial(nullptr));
    // SetUp's shader names five passes, so index 10 can't come from a lookup by name.
    EXPECT_EQ(m->command.pass, 10);
    EXPECT_EQ(m->command.subMesh, 0);
    EXPECT_EQ(m->colorTargets[0], samples[i]->colorTargets[0]);
    // Between this source's sample and its blur, after the matrices.
    EXPECT_GT(m->sequence, samples[i]->sequence);
    EXPECT_LT(m->sequence, blurs[i]->sequence);
    EXPECT_GT(m->sequence, matrices[i]->sequence);
    // The sample is a full-screen quad with an identity matrix, while masks are drawn where they
    // stand in the world. The camera's matrices therefore have to be set anew for each source,
    // after its sample and before its masks.
    EXPECT_GT(matrices[i]->sequence, samples[i]->sequence);
    EXPECT_EQ(matrices[i]->command.view, camera_->worldToCameraMatrix());
    EXPECT_EQ(matrices[i]->command.projection, camera_->projectionMatrix());
  }
  EXPECT_EQ(seen->MaskMaterial(nullptr)->shader(), post_);
  // Culled masks never make their material.
  EXPECT_EQ(unseen->MaskMaterial(nullptr), nullptr);
  EXPECT_EQ(behind->MaskMaterial(nullptr), nullptr);

  // With the particle mask off, or no mask registered, nothing is masked.
  panel_->LightShaftParticleMask = false;
  ASSERT_TRUE(Render());
  EXPECT_TRUE(Records(CommandKind::DrawRenderer).empty());
  EXPECT_TRUE(Records(CommandKind::SetViewProjectionMatrices).empty());
}

// The source is added before the shader is switched off, so the second null can come from the
// shader alone. Once the shader is supported again the chain works without a Release: the failed
// attempt isn't cached.
TEST_F(ShowShaft, NothingToDrawWithoutSourcesOrMaterial) {
  EXPECT_EQ(Render(), nullptr);
  EXPECT_EQ(Graphics::log().size(), 0u);
  Source({0, 0, 10});
  post_->isSupported = false;
  EXPECT_EQ(Render(), nullptr);
  EXPECT_EQ(Graphics::log().size(), 0u);
  post_->isSupported = true;
  EXPECT_TRUE(Render());
}

TEST_F(ShowShaft, AMissingPassSkipsItsDrawsAndPassesAreLookedUpPerMaterial) {
  Source({0, 0, 10});
  // The list is replaced before the first Render, while no index has been looked up yet.
  post_->passes = {{"SAMPLE", {}}, {"BLUR_APPLY", {}}};  // no "BLUR"
  ASSERT_TRUE(Render());
  auto draws = Records(CommandKind::DrawMesh);
  ASSERT_EQ(draws.size(), 2u);  // never a draw of every pass
  EXPECT_EQ(draws[0]->command.pass, 0);
  EXPECT_EQ(draws[1]->command.pass, 1);

  // Cached for the material: the shader's passes are read again only for another one.
  post_->passes = {{"X", {}}, {"SAMPLE", {}}, {"Y", {}}, {"BLUR", {}}, {"BLUR_APPLY", {}}};
  ASSERT_TRUE(Render());
  // Still two draws: the cached lookup has no BLUR, whatever the shader lists now.
  EXPECT_EQ(Records(CommandKind::DrawMesh).size(), 2u);
  engine::Application::set_isPlaying(false);
  // Release drops the material along with its cached indices, so the next Render reads the new
  // list and gets the sample, two blurs and the apply.
  ShowEffect::Release();
  ASSERT_TRUE(Render());
  EXPECT_EQ(Records(CommandKind::DrawMesh).size(), 4u);
  EXPECT_EQ(Draws(kBlur).size(), 2u);

  // Without any of its passes nothing but the cleared result is recorded.
  post_->passes.clear();
  ShowEffect::Release();
  auto result = Render();
  ASSERT_TRUE(result);
  EXPECT_TRUE(Records(CommandKind::DrawMesh).empty());
  EXPECT_EQ(Records(CommandKind::ClearRenderTarget).size(), 1u);

  // Without the sample pass the masks have no buffer to cut into: none is drawn.
  Mask({0, 0, 5}, std::make_shared<engine::Material>(std::make_shared<engine::Shader>("Fx/A")));
  post_->passes = {{"BLUR", {}}, {"BLUR_APPLY", {}}};
  // Needed again for the new list to count; the mask added above is in view and has a material, so
  // the absent sample pass is what keeps it from being drawn.
  ShowEffect::Release();
  ASSERT_TRUE(Render());
  EXPECT_TRUE(Records(CommandKind::DrawRenderer).empty());
  EXPECT_EQ(Draws(kBlur).size(), 0u);  // one iteration: no blur step
}

TEST_F(ShowShaft, ReleaseFreesTheBuffers) {
  engine::Application::set_isPlaying(false);
  Source({0, 0, 10});
  // Two iterations are the fewest that use buffer 2, which the list below takes from the blur
  // draw.
  panel_->LightShaftIterations = 2;
  auto result = Render();
  ASSERT_TRUE(result);
  // These references keep the C++ objects in memory after Release, so their state can still be
  // asked, and the fresh result can't turn up at an old address.
  std::vector<Ref<Texture>> buffers = {result, Draws(kSample)[0]->colorTargets[0],
                                       Draws(kBlur)[0]->colorTargets[0]};
  ShowEffect::Release();
  for (const auto& b : buffers) {
    EXPECT_FALSE(IsAlive(b));
    EXPECT_FALSE(std::static_pointer_cast<RenderTexture>(b)->IsCreated());
  }
  auto fresh = Render();
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh, result);
  EXPECT_TRUE(fresh->IsCreated());
}

}  // namespace
