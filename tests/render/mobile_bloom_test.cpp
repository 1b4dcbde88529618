// The camera image-effect blooms: what each draws from the camera's image, at which
// sizes and passes, what reaches the material, and when the image is copied unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/runtime.h"
#include "engine/core/scene_object.h"
#include "engine/core/screen.h"
#include "engine/lua/callable.h"
#include "engine/render/camera.h"
#include "engine/render/graphics.h"
#include "engine/render/material.h"
#include "engine/render/render_texture.h"
#include "engine/render/shader.h"
#include "render/show/mobile_bloom.h"
#include "script/lua_env_util.h"
#include "support/player_fixture.h"

namespace {

using engine::Camera;
using engine::CommandKind;
using engine::FrameRecord;
using engine::Graphics;
using engine::Material;
using engine::PropertyToID;
using engine::Ref;
using engine::RenderTexture;
using engine::SceneObject;
using engine::Shader;
using krodu::MobileBloom;
using krodu::UnlitMobileBloom;

// One blit of the effect: target size, pass, and whether it drew through a material.
struct BlitStep {
  int width, height, pass;
  bool operator==(const BlitStep&) const = default;
};
std::ostream& operator<<(std::ostream& os, const BlitStep& s) {
  return os << s.width << "x" << s.height << " pass " << s.pass;
}

class Bloom : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    engine::Screen::SetResolution(1920, 1080);
  }
  void TearDown() override {
    krodu::LuaEnvUtil::Clear();
    PlayerTest::TearDown();
  }

  static Ref<Shader> RegisterShader(const std::string& name, int passes, bool supported = true) {
    auto shader = std::make_shared<Shader>(name);
    shader->passes.resize(static_cast<std::size_t>(passes));
    shader->isSupported = supported;
    Shader::Register(shader);
    return shader;
  }
  // A camera drawing into a texture of that size, its object inactive so that the
  // effect can be set up before it wakes.
  Ref<Camera> MakeCamera(int width, int height) {
    auto object = SceneObject::Create("Bloomed");
    object->SetActive(false);
    auto camera = object->AddComponent<Camera>();
    camera->targetTexture = std::make_shared<RenderTexture>(width, height, 24);
    return camera;
  }
  // The blits the camera's image effects made in the last frame.
  static std::vector<const FrameRecord*> EffectBlits(const Ref<Camera>& camera) {
    std::vector<const FrameRecord*> out;
    bool inEffect = false;
    for (const auto& r : Graphics::log().records()) {
      if (r.camera != camera) continue;
      if (r.command.kind == CommandKind::ImageEffect) inEffect = true;
      if (inEffect && r.command.kind == CommandKind::Blit) out.push_back(&r);
    }
    return out;
  }
  static std::vector<BlitStep> Steps(const std::vector<const FrameRecord*>& blits) {
    std::vector<BlitStep> out;
    for (const auto* b : blits)
      out.push_back({b->colorTargets[0]->width(), b->colorTargets[0]->height(), b->command.pass});
    return out;
  }
  static void ExpectTemporariesReturned() {
    EXPECT_EQ(Graphics::log().Count(CommandKind::TemporariesNotReturned), 0u);
  }
  // The image reached the camera's target as a plain copy, nothing else drawn.
  static void ExpectCopiedUnchanged(const Ref<Camera>& camera) {
    auto blits = EffectBlits(camera);
    ASSERT_EQ(blits.size(), 1u);
    EXPECT_EQ(blits[0]->command.material, nullptr);
    EXPECT_EQ(blits[0]->colorTargets[0], camera->targetTexture);
    ExpectTemporariesReturned();
  }
};

// --- UnlitMobileBloom ---

TEST_F(Bloom, UnlitDrawsAQuarterSizeGlowAndCompositesIt) {
  auto shader = RegisterShader(UnlitMobileBloom::kShaderName, 4);
  auto camera = MakeCamera(1080, 2340);
  auto bloom = camera->sceneObject()->AddComponent<UnlitMobileBloom>();
  bloom->colorMix = {1, 0.5f, 0.25f, 1};
  bloom->threshold = 0.3f;
  bloom->intensity = 2;
  bloom->BlurSize = 0.5f;
  camera->sceneObject()->SetActive(true);
  Step();
  EXPECT_EQ(bloom->BloomShader, shader);
  ASSERT_TRUE(bloom->BloomMaterial);
  EXPECT_EQ(bloom->BloomMaterial->hideFlags(), engine::HideFlags::NotSavedAndHidden);
  EXPECT_TRUE(bloom->Supported());

  auto blits = EffectBlits(camera);
  ASSERT_EQ(blits.size(), 4u);
  EXPECT_EQ(Steps(blits),
            (std::vector<BlitStep>{{270, 585, 0}, {270, 585, 1}, {270, 585, 2}, {1080, 2340, 3}}));
  for (int i = 0; i < 3; ++i) {
    const auto& t = *blits[i]->colorTargets[0];
    EXPECT_EQ(t.filterMode, engine::FilterMode::Bilinear);
    EXPECT_EQ(static_cast<const RenderTexture&>(t).format(), engine::RenderTextureFormat::Default);
    EXPECT_EQ(static_cast<const RenderTexture&>(t).depth(), 0);
  }
  // Each step reads the one before; the composite reads the camera's image and the glow.
  EXPECT_EQ(blits[1]->sourceTexture, blits[0]->colorTargets[0]);
  EXPECT_EQ(blits[2]->sourceTexture, blits[1]->colorTargets[0]);
  EXPECT_EQ(blits[3]->sourceTexture, blits[0]->sourceTexture);
  EXPECT_EQ(blits[3]->colorTargets[0], camera->targetTexture);
  const auto& state = blits[3]->materialState;
  EXPECT_EQ(state.GetTexture(PropertyToID("_Bloom")), blits[2]->colorTargets[0]);
  const engine::Vector4 parameter = state.GetVector(PropertyToID("_Parameter"));
  EXPECT_FLOAT_EQ(parameter.x, 0.75f);
  EXPECT_FLOAT_EQ(parameter.y, 0);
  EXPECT_FLOAT_EQ(parameter.z, 2);
  EXPECT_FLOAT_EQ(parameter.w, 0.5f);
  EXPECT_EQ(state.GetColor(PropertyToID("_ColorMix")), bloom->colorMix);
  ExpectTemporariesReturned();

  // Disabling destroys the material at once; the next image event makes it again.
  auto material = bloom->BloomMaterial;
  bloom->set_enabled(false);
  EXPECT_FALSE(engine::IsAlive(material));
  EXPECT_FALSE(bloom->BloomMaterial);
  bloom->set_enabled(true);
  Step();
  ASSERT_TRUE(engine::IsAlive(bloom->BloomMaterial));
  EXPECT_EQ(EffectBlits(camera).size(), 4u);

  // An edit-mode component: it runs outside play mode too.
  engine::Runtime::Get().playing = false;
  Step();
  EXPECT_EQ(EffectBlits(camera).size(), 4u);
}

TEST_F(Bloom, UnlitCopiesTheImageWhenThereIsNothingToGlowOrNoRoomToDownsample) {
  RegisterShader(UnlitMobileBloom::kShaderName, 4);
  struct Case {
    const char* name;
    int width, height;
    float threshold, intensity;
  };
  for (const Case& c :
       {Case{"threshold 0", 640, 360, 0, 0.75f}, Case{"intensity 0", 640, 360, 0.25f, 0},
        Case{"narrower than 4", 3, 360, 0.25f, 0.75f},
        Case{"lower than 4", 640, 2, 0.25f, 0.75f}}) {
    SCOPED_TRACE(c.name);
    auto camera = MakeCamera(c.width, c.height);
    auto bloom = camera->sceneObject()->AddComponent<UnlitMobileBloom>();
    bloom->threshold = c.threshold;
    bloom->intensity = c.intensity;
    camera->sceneObject()->SetActive(true);
    Step();
    ExpectCopiedUnchanged(camera);
    ASSERT_TRUE(bloom->BloomMaterial);
    EXPECT_FALSE(bloom->BloomMaterial->HasProperty("_Parameter"));
    EXPECT_FALSE(bloom->BloomMaterial->HasProperty("_ColorMix"));
    engine::Object::DestroyImmediate(camera->sceneObject());
  }
}

TEST_F(Bloom, UnlitWithoutAUsableShaderDisablesItselfAndMakesNoMaterial) {
  for (bool registered : {false, true}) {
    SCOPED_TRACE(registered ? "unsupported" : "not found");
    if (registered) RegisterShader(UnlitMobileBloom::kShaderName, 4, /*supported=*/false);
    auto camera = MakeCamera(640, 360);
    auto bloom = camera->sceneObject()->AddComponent<UnlitMobileBloom>();
    camera->sceneObject()->SetActive(true);
    Step();
    EXPECT_FALSE(bloom->enabled());
    EXPECT_FALSE(bloom->Supported());
    EXPECT_FALSE(bloom->BloomMaterial);
    EXPECT_TRUE(EffectBlits(camera).empty());
    ExpectTemporariesReturned();

    // Called anyway, it copies the image as it is and still makes no material.
    auto into = std::make_shared<RenderTexture>(640, 360, 0);
    bloom->OnRenderImage(camera->targetTexture, into);
    EXPECT_FALSE(bloom->BloomMaterial);
    const FrameRecord& copy = Graphics::log().records().back();
    EXPECT_EQ(copy.command.kind, CommandKind::Blit);
    EXPECT_EQ(copy.command.material, nullptr);
    EXPECT_EQ(copy.colorTargets[0], into);
    engine::Object::DestroyImmediate(camera->sceneObject());
  }
}

// --- MobileBloom ---

TEST_F(Bloom, MobilePyramidsFollowTheScreenWhateverTheImageSize) {
  struct Case {
    int passes;
    float blur;
    std::vector<BlitStep> steps;  // the pyramid, then the composite into the 800 x 600 target
    int glow;                     // index of the glow step; -1: none
  };
  const BlitStep composite{800, 600, 2};
  const Case cases[] = {
      {1, 2, {{960, 540, 0}, composite}, 0},
      {5, 0, {{960, 540, 0}, composite}, 0},
      {2, 2, {{480, 270, 0}, {960, 540, 1}, composite}, 1},
      {3, 2, {{480, 270, 0}, {240, 135, 1}, {480, 270, 1}, composite}, 2},
      {4, 2, {{480, 270, 0}, {240, 135, 1}, {120, 67, 1}, {240, 135, 1}, composite}, 3},
      {5,
       2,
       {{480, 270, 0}, {240, 135, 1}, {120, 67, 1}, {240, 135, 1}, {480, 270, 1}, composite},
       4},
      {6, 2, {composite}, -1},
  };
  auto material = std::make_shared<Material>(RegisterShader("Test/MobileBloom", 3));
  for (const Case& c : cases) {
    SCOPED_TRACE("passes " + std::to_string(c.passes) + " blur " + std::to_string(c.blur));
    auto camera = MakeCamera(800, 600);
    camera->targetTexture =
        std::make_shared<RenderTexture>(800, 600, 24, engine::RenderTextureFormat::ARGBHalf);
    auto bloom = camera->sceneObject()->AddComponent<MobileBloom>();
    bloom->NumberOfPasses = c.passes;
    bloom->BlurAmount = c.blur;
    bloom->BloomColor = {0.5f, 1, 1, 1};
    bloom->BloomAmount = 3;
    bloom->BloomThreshold = 0.4f;
    bloom->material = material;
    camera->sceneObject()->SetActive(true);
    Step();

    auto blits = EffectBlits(camera);
    ASSERT_EQ(Steps(blits), c.steps);
    const FrameRecord& last = *blits.back();
    for (std::size_t i = 0; i + 1 < blits.size(); ++i) {
      const auto& t = static_cast<const RenderTexture&>(*blits[i]->colorTargets[0]);
      EXPECT_EQ(t.format(), engine::RenderTextureFormat::ARGBHalf);  // the image's
      EXPECT_EQ(t.depth(), 0);
      EXPECT_EQ(blits[i]->sourceTexture,
                i == 0 ? last.sourceTexture : blits[i - 1]->colorTargets[0]);
    }
    EXPECT_EQ(last.colorTargets[0], camera->targetTexture);
    EXPECT_EQ(last.materialState.GetTexture(MobileBloom::BloomTexID()),
              c.glow < 0 ? nullptr : blits[static_cast<std::size_t>(c.glow)]->colorTargets[0]);
    EXPECT_FLOAT_EQ(last.materialState.GetFloat(MobileBloom::BlurAmountID()), c.blur);
    EXPECT_FLOAT_EQ(last.materialState.GetFloat(MobileBloom::BloomAmountID()), 3);
    EXPECT_FLOAT_EQ(last.materialState.GetFloat(MobileBloom::ThresholdID()), 0.4f);
    EXPECT_EQ(last.materialState.GetColor(MobileBloom::BloomColorID()), bloom->BloomColor);
    ExpectTemporariesReturned();
    engine::Object::DestroyImmediate(camera->sceneObject());
  }
}

TEST_F(Bloom, MobileCopiesTheImageWithoutAMaterialOrOnATinyScreen) {
  auto material = std::make_shared<Material>(RegisterShader("Test/MobileBloom", 3));
  {
    auto camera = MakeCamera(320, 200);
    camera->sceneObject()->AddComponent<MobileBloom>();
    camera->sceneObject()->SetActive(true);
    Step();
    ExpectCopiedUnchanged(camera);
    engine::Object::DestroyImmediate(camera->sceneObject());
  }
  // Five steps go down to a sixteenth of the screen: 15 pixels leave nothing.
  engine::Screen::SetResolution(15, 1080);
  auto camera = MakeCamera(320, 200);
  auto bloom = camera->sceneObject()->AddComponent<MobileBloom>();
  bloom->NumberOfPasses = 5;
  bloom->material = material;
  camera->sceneObject()->SetActive(true);
  Step();
  ExpectCopiedUnchanged(camera);
  // One step needs only half of it.
  bloom->NumberOfPasses = 1;
  Step();
  EXPECT_EQ(Steps(EffectBlits(camera)), (std::vector<BlitStep>{{7, 540, 0}, {320, 200, 2}}));
}

TEST_F(Bloom, ScriptsAddMobileBloomAndSetItsValues) {
  auto material = std::make_shared<Material>(RegisterShader("Test/MobileBloom", 3));
  auto camera = MakeCamera(640, 360);
  camera->sceneObject()->SetActive(true);
  if (!krodu::LuaEnvUtil::LuaEnv) krodu::LuaEnvUtil::Init();
  auto& lua = *krodu::LuaEnvUtil::LuaEnv;
  lua.DoString(R"lua(
    function setup(go, material)
      local b = go:AddComponent(DllUtil.GetDllObj("MobileBloom", "krodu"))
      b.NumberOfPasses = 2
      b.BlurAmount = 1.5
      b.BloomAmount = 0.5
      b.BloomThreshold = 0.1
      b.material = material
      return b
    end
  )lua");
  lua.Global().Get("setup").AsFunction().Invoke(engine::RefOf(camera->sceneObject()), material);
  auto bloom = camera->sceneObject()->GetComponent<MobileBloom>();
  ASSERT_TRUE(bloom);
  EXPECT_EQ(bloom->NumberOfPasses, 2);
  EXPECT_FLOAT_EQ(bloom->BlurAmount, 1.5f);
  EXPECT_FLOAT_EQ(bloom->BloomAmount, 0.5f);
  EXPECT_FLOAT_EQ(bloom->BloomThreshold, 0.1f);
  EXPECT_EQ(bloom->material, material);
  Step();
  EXPECT_EQ(EffectBlits(camera).size(), 3u);
}

}  // namespace
