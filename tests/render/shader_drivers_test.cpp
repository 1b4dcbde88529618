// The camera culling switch and the small shader drivers: the camera kept out of the
// frames, the reset global, the gradient lookup texture and flash keyword, the UI effect
// material sync, the replacement-shader shadow camera and the video companion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/runtime.h"
#include "engine/core/scene_object.h"
#include "engine/lua/callable.h"
#include "engine/render/camera.h"
#include "engine/render/components.h"
#include "engine/render/graphics.h"
#include "engine/render/material.h"
#include "engine/render/pipeline.h"
#include "engine/render/shader.h"
#include "engine/render/video_player.h"
#include "engine/ui/images.h"
#include "render/features/camera_culling.h"
#include "render/features/shader_drivers.h"
#include "script/lua_env_util.h"
#include "support/player_fixture.h"

namespace {

using engine::Camera;
using engine::CommandKind;
using engine::Graphics;
using engine::Material;
using engine::Ref;
using engine::RenderPipelineManager;
using engine::SceneObject;
using engine::Shader;
using engine::Vector4;
using krodu::CameraCulling;

class Drivers : public testing_support::PlayerTest {
 protected:
  void TearDown() override {
    krodu::LuaEnvUtil::Clear();
    PlayerTest::TearDown();
  }

  static Ref<Camera> MakeCamera(const std::string& name, float depth = 0) {
    auto camera = SceneObject::Create(name)->AddComponent<Camera>();
    camera->depth = depth;
    return camera;
  }
  // The cameras the last frame rendered, in order.
  static std::vector<std::string> Rendered() {
    std::vector<std::string> out;
    for (const auto& r : Graphics::log().records())
      if (r.command.kind == CommandKind::CameraBegin) out.push_back(r.command.text);
    return out;
  }
  static engine::lua::LuaEnv& Lua() {
    if (!krodu::LuaEnvUtil::LuaEnv) krodu::LuaEnvUtil::Init();
    return *krodu::LuaEnvUtil::LuaEnv;
  }
};

// --- CameraCulling ---

TEST_F(Drivers, CullingKeepsTheCameraOffDuringFramesAndOnBetweenThem) {
  auto culled = MakeCamera("Culled");
  auto other = MakeCamera("Other", 1);
  auto culling = culled->sceneObject()->AddComponent<CameraCulling>();
  EXPECT_EQ(culling->TargetCamera, culled);
  EXPECT_TRUE(culling->HasRegistCameraCallback);

  // What the rest of the frame sees of the culled camera.
  std::vector<bool> seenDuringFrame;
  RenderPipelineManager::beginCameraRendering.Add(
      [&](engine::ScriptableRenderContext&, const Ref<Camera>&) {
        seenDuringFrame.push_back(culled->enabled());
      });
  Step();
  EXPECT_EQ(Rendered(), (std::vector<std::string>{"Other"}));
  EXPECT_EQ(seenDuringFrame, (std::vector<bool>{false}));
  EXPECT_TRUE(culled->enabled());
  EXPECT_TRUE(culling->IsCameraSrcEnable);

  // A camera that was off at the frame's start ends the frame off, whatever code
  // switched it on meanwhile.
  culled->set_enabled(false);
  RenderPipelineManager::beginCameraRendering.Add(
      [&](engine::ScriptableRenderContext&, const Ref<Camera>&) { culled->set_enabled(true); });
  Step();
  EXPECT_FALSE(culling->IsCameraSrcEnable);
  EXPECT_FALSE(culled->enabled());
}

TEST_F(Drivers, CullingSubscribesOnceAndOnlyWhileEnabledWithACamera) {
  const auto before = RenderPipelineManager::beginFrameRendering.size();
  auto culled = MakeCamera("Culled");
  auto culling = culled->sceneObject()->AddComponent<CameraCulling>();
  culling->set_enabled(false);
  culling->set_enabled(true);
  EXPECT_EQ(RenderPipelineManager::beginFrameRendering.size(), before + 1);
  EXPECT_EQ(RenderPipelineManager::endFrameRendering.size(), before + 1);

  // Disabled, it leaves its camera alone.
  culling->set_enabled(false);
  EXPECT_FALSE(culling->HasRegistCameraCallback);
  EXPECT_EQ(RenderPipelineManager::beginFrameRendering.size(), before);
  Step();
  EXPECT_EQ(Rendered(), (std::vector<std::string>{"Culled"}));

  // Without a camera on its object nothing is subscribed.
  auto bare = SceneObject::Create("Bare")->AddComponent<CameraCulling>();
  EXPECT_FALSE(bare->HasRegistCameraCallback);
  EXPECT_EQ(RenderPipelineManager::beginFrameRendering.size(), before);
}

TEST_F(Drivers, CullingDisablesItselfOnceItsCameraIsGone) {
  auto culled = MakeCamera("Culled");
  MakeCamera("Other", 1);
  auto culling = culled->sceneObject()->AddComponent<CameraCulling>();
  Step();
  engine::Object::DestroyImmediate(culled);
  Step();
  EXPECT_FALSE(culling->enabled());
  EXPECT_FALSE(culling->HasRegistCameraCallback);
  EXPECT_EQ(Rendered(), (std::vector<std::string>{"Other"}));
}

TEST_F(Drivers, ScriptsAddTheCullingSwitchByType) {
  auto culled = MakeCamera("Culled");
  MakeCamera("Other", 1);
  Lua().DoString(R"lua(
    function cull(go)
      local c = go:AddComponent(DllUtil.GetDllObj("CameraCulling", "krodu"))
      return c ~= nil
    end
  )lua");
  auto results =
      Lua().Global().Get("cull").AsFunction().Invoke(engine::RefOf(culled->sceneObject()));
  ASSERT_FALSE(results.empty());
  EXPECT_TRUE(results[0].AsBool());
  ASSERT_TRUE(culled->sceneObject()->GetComponent<CameraCulling>());
  Step();
  EXPECT_EQ(Rendered(), (std::vector<std::string>{"Other"}));
}

// --- UpdateRotNum ---

TEST_F(Drivers, ReverseModelGoesBackToZeroEveryFrameInPlayAndEditMode) {
  const int id = engine::PropertyToID("_ReverseModel");
  SceneObject::Create("rot")->AddComponent<krodu::UpdateRotNum>();
  for (bool playing : {true, false}) {
    engine::Runtime::Get().playing = playing;
    Shader::SetGlobalInt(id, 7);
    Step();
    EXPECT_EQ(Shader::GetGlobalInt(id), 0) << "playing " << playing;
  }
}

// --- ToggleGray ---

TEST_F(Drivers, GrayBakesTheSteppedGradientOnceUntilItChanges) {
  const int id = engine::PropertyToID("_GradientTexture");
  auto gray = SceneObject::Create("gray")->AddComponent<krodu::ToggleGray>();
  // Colours a half float cannot hold exactly: an unrounded comparison differs each frame.
  gray->gradient->SetKeys({{{0.3f, 0.1f, 0.7f, 1}, 0.5f}, {{0.9f, 0.33f, 0.2f, 1}, 1}},
                          {{0.6f, 0}, {1, 1}});
  Step();
  auto texture = gray->gradientTexture;
  ASSERT_TRUE(texture);
  EXPECT_EQ(gray->gradient->mode, engine::GradientMode::Fixed);
  EXPECT_EQ(texture->width(), 255);
  EXPECT_EQ(texture->height(), 1);
  EXPECT_EQ(texture->format(), engine::TextureFormat::RGBAHalf);
  EXPECT_FALSE(texture->mipChain());
  EXPECT_EQ(texture->wrapMode, engine::TextureWrapMode::Clamp);
  EXPECT_EQ(texture->filterMode, engine::FilterMode::Bilinear);
  EXPECT_EQ(texture->uploadCount(), 1);
  EXPECT_EQ(Shader::GetGlobalTexture(id), texture);
  // Stepped bands: the first key up to its place, the second after it.
  EXPECT_NEAR(texture->GetPixel(0, 0).r, 0.3f, 1e-3f);
  EXPECT_NEAR(texture->GetPixel(127, 0).r, 0.3f, 1e-3f);
  EXPECT_NEAR(texture->GetPixel(128, 0).r, 0.9f, 1e-3f);
  EXPECT_NEAR(texture->GetPixel(254, 0).g, 0.33f, 1e-3f);

  // Unchanged: nothing rewritten, the global left as others set it.
  Shader::SetGlobalTexture(id, nullptr);
  Step(3);
  EXPECT_EQ(texture->uploadCount(), 1);
  EXPECT_EQ(Shader::GetGlobalTexture(id), nullptr);

  gray->gradient->set_colorKeys({{{0, 0, 1, 1}, 1}});
  Step();
  EXPECT_EQ(texture->uploadCount(), 2);
  EXPECT_EQ(Shader::GetGlobalTexture(id), texture);
  EXPECT_NEAR(texture->GetPixel(100, 0).b, 1.0f, 1e-6f);
}

TEST_F(Drivers, GraySwitchesTheFlashKeywordAndFreesItsTexture) {
  auto gray = SceneObject::Create("gray")->AddComponent<krodu::ToggleGray>();
  EXPECT_TRUE(Shader::IsKeywordEnabled("_OPENFLASH_ON"));  // on enable
  Step();
  EXPECT_FALSE(Shader::IsKeywordEnabled("_OPENFLASH_ON"));
  gray->isGray = true;
  Step();
  EXPECT_TRUE(Shader::IsKeywordEnabled("_OPENFLASH_ON"));
  gray->set_enabled(false);
  EXPECT_FALSE(Shader::IsKeywordEnabled("_OPENFLASH_ON"));
  gray->set_enabled(true);

  auto texture = gray->gradientTexture;
  engine::Object::DestroyImmediate(gray);
  EXPECT_FALSE(gray->gradientTexture);
  Step();  // a destroy in play mode lands at the frame's end
  EXPECT_FALSE(engine::IsAlive(texture));
  EXPECT_FALSE(Shader::IsKeywordEnabled("_OPENFLASH_ON"));
}

// --- UIEffectShader ---

TEST_F(Drivers, UiEffectTakesAndDrivesOnlyTheValuesItsMaterialCarries) {
  struct Case {
    const char* shader;
    int noise, distort;
    bool mask2, distortUsed, noiseUsed;
  };
  const Case cases[] = {
      {"Morvek/Other", 0, 0, true, false, false},
      {"Morvek/Other", 1, 1, true, true, true},
      {"Morvek/FrenselSecond", 0, 1, false, true, false},
      {"Morvek/CustomTransparent", 1, 1, false, false, true},
  };
  const Vector4 kMaterial{0.25f, 0.5f, 0.75f, 1};
  const Vector4 kDriven{2, 3, 4, 5};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shader) + " noise " + std::to_string(c.noise) + " distort " +
                 std::to_string(c.distort));
    auto shader = std::make_shared<Shader>(c.shader);
    auto material = std::make_shared<Material>(shader);
    material->SetInt("_NoiseDissovle", c.noise);
    material->SetInt("_OpenDistort", c.distort);
    for (const char* v :
         {"_MainTex_ST", "_MaskMap_ST", "_MaskMap2_ST", "_DistortTex_ST", "_NoiseTex_ST"})
      material->SetVector(v, kMaterial);
    for (const char* f :
         {"_DistortMain", "_DistortDissolve", "_Dissolve", "_EdgeStrength", "_EdgeWidth"})
      material->SetFloat(f, 0.125f);

    auto object = SceneObject::Create("ui");
    object->SetActive(false);
    object->AddComponent<engine::Image>()->material = material;
    auto effect = object->AddComponent<krodu::UIEffectShader>();
    object->SetActive(true);
    ASSERT_EQ(effect->material, material);
    const Vector4 kDefault{1, 1, 0, 0};
    EXPECT_EQ(effect->MainTex_ST, kMaterial);
    EXPECT_EQ(effect->MaskMap_ST, kMaterial);
    EXPECT_EQ(effect->MaskMap2_ST, c.mask2 ? kMaterial : kDefault);
    EXPECT_EQ(effect->DistortTex_ST, c.distortUsed ? kMaterial : kDefault);
    EXPECT_EQ(effect->DistortMain, c.distortUsed ? 0.125f : 0.0f);
    EXPECT_EQ(effect->NoiseTex_ST, c.noiseUsed ? kMaterial : kDefault);
    EXPECT_EQ(effect->EdgeWidth, c.noiseUsed ? 0.125f : 0.0f);

    // From then on its fields drive the material, group by group.
    effect->MainTex_ST = effect->MaskMap_ST = effect->MaskMap2_ST = kDriven;
    effect->DistortTex_ST = effect->NoiseTex_ST = kDriven;
    effect->DistortMain = effect->DistortDissolve = 0.5f;
    effect->Dissolve = effect->EdgeStrength = effect->EdgeWidth = 0.5f;
    Step();
    EXPECT_EQ(material->GetVector("_MainTex_ST"), kDriven);
    EXPECT_EQ(material->GetVector("_MaskMap_ST"), kDriven);
    EXPECT_EQ(material->GetVector("_MaskMap2_ST"), c.mask2 ? kDriven : kMaterial);
    EXPECT_EQ(material->GetVector("_DistortTex_ST"), c.distortUsed ? kDriven : kMaterial);
    EXPECT_EQ(material->GetFloat("_DistortDissolve"), c.distortUsed ? 0.5f : 0.125f);
    EXPECT_EQ(material->GetVector("_NoiseTex_ST"), c.noiseUsed ? kDriven : kMaterial);
    EXPECT_EQ(material->GetFloat("_Dissolve"), c.noiseUsed ? 0.5f : 0.125f);
    EXPECT_EQ(material->GetFloat("_EdgeStrength"), c.noiseUsed ? 0.5f : 0.125f);
    engine::Object::DestroyImmediate(object);
  }
}

// --- MobileFastShadow ---

TEST_F(Drivers, FastShadowRendersItsCameraWithTheReplacementIntoThePlanesTexture) {
  auto replace = std::make_shared<Shader>("Test/ShadowReplace");
  auto shared = std::make_shared<Material>(std::make_shared<Shader>("Test/Plane"));
  auto plane = SceneObject::Create("plane");
  plane->AddComponent<engine::MeshFilter>();
  plane->AddComponent<engine::MeshRenderer>()->sharedMaterials = {shared};

  auto object = SceneObject::Create("shadowCamera");
  object->SetActive(false);
  auto camera = object->AddComponent<Camera>();
  auto shadow = object->AddComponent<krodu::MobileFastShadow>();
  // Editor-set values are in place before the component wakes.
  Lua().DoString(R"lua(
    function setup(s, plane, shader)
      s.plane = plane
      s.replaceShader = shader
      return s.plane == plane and s.replaceShader == shader
    end
  )lua");
  auto ok = Lua().Global().Get("setup").AsFunction().Invoke(shadow, plane, replace);
  ASSERT_FALSE(ok.empty());
  EXPECT_TRUE(ok[0].AsBool());
  object->SetActive(true);

  auto rt = shadow->shadowRT;
  ASSERT_TRUE(rt);
  EXPECT_EQ(rt->name(), "ShadowRT");
  EXPECT_EQ(rt->width(), 1280);
  EXPECT_EQ(rt->height(), 720);
  EXPECT_EQ(rt->depth(), 0);
  EXPECT_EQ(rt->format(), engine::RenderTextureFormat::RInt);
  EXPECT_EQ(camera->targetTexture, rt);
  EXPECT_EQ(camera->replacementShader(), replace);
  EXPECT_EQ(camera->replacementTag(), "");
  // The plane's own material instance shows it; the shared material stays as it was.
  auto renderer = plane->GetComponent<engine::MeshRenderer>();
  EXPECT_NE(renderer->sharedMaterial(), shared);
  EXPECT_EQ(renderer->sharedMaterial()->GetTexture("_Shadow"), rt);
  EXPECT_EQ(shared->GetTexture("_Shadow"), nullptr);

  Step();
  auto draws = Graphics::log().Select([&](const engine::FrameRecord& r) {
    return r.camera == camera && r.command.kind == CommandKind::DrawRenderers;
  });
  ASSERT_FALSE(draws.empty());
  for (const auto* d : draws) EXPECT_EQ(d->replacementShader, replace);
}

// --- VideoPreview ---

TEST_F(Drivers, VideoPreviewBringsAVideoPlayerAlong) {
  auto object = SceneObject::Create("video");
  object->AddComponent<krodu::VideoPreview>();
  EXPECT_TRUE(object->GetComponent<engine::VideoPlayer>());
}

}  // namespace
