// The script-driven override shadow pass: which renderers below the chosen object it
// redraws at event 300, the per-pass copies for skeletal 2D animation renderers, the
// clear, and the members the scripts reach.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/lua/callable.h"
#include "engine/render/camera.h"
#include "engine/render/components.h"
#include "engine/render/graphics.h"
#include "engine/render/material.h"
#include "engine/render/pipeline_asset.h"
#include "engine/render/pipeline_context.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"
#include "render/features/fish_shadow_render_pass_feature.h"
#include "script/lua_env_util.h"
#include "support/player_fixture.h"

namespace {

using engine::CommandKind;
using engine::Graphics;
using engine::Material;
using engine::Ref;
using engine::SceneObject;
using krodu::FishShadowRenderPassFeature;

constexpr int kFishLayer = 8;

class OverrideShadow : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    FishShadowRenderPassFeature::SkeletalShaderMark = "Skel2D";
    lit_ = Shader("Test/Lit");
    skeletal_ = Shader("Test/Skel2D-Lit");
    feature_ = std::make_shared<FishShadowRenderPassFeature>();
    auto data = std::make_shared<engine::ScriptableRendererData>("Forward");
    data->rendererFeatures = {feature_};
    asset_ = std::make_shared<engine::RenderPipelineAsset>("High_PipelineAsset");
    asset_->rendererDataList = {data};
    engine::GraphicsSettings::set_currentRenderPipeline(asset_);
    camera_ = SceneObject::Create("Camera")->AddComponent<engine::Camera>();
    root_ = SceneObject::Create("Fish");
    override_ = std::make_shared<Material>(lit_);
    override_->set_name("Silhouette");
  }
  void TearDown() override {
    krodu::LuaEnvUtil::Clear();
    FishShadowRenderPassFeature::SkeletalShaderMark.clear();
    PlayerTest::TearDown();
  }

  static Ref<engine::Shader> Shader(const std::string& name) {
    auto shader = std::make_shared<engine::Shader>(name);
    shader->passes.push_back({"Forward", {{"LightMode", "UniversalForward"}}});
    engine::Shader::Register(shader);
    return shader;
  }
  // A renderer below the root, on the fish layer, in front of the camera.
  Ref<engine::MeshRenderer> Part(const std::string& name, const Ref<engine::Shader>& shader,
                                 float z = 5) {
    auto object = SceneObject::Create(name);
    object->transform()->SetParent(root_->transform());
    object->transform()->set_position({0, 0, z});
    object->set_layer(kFishLayer);
    auto renderer = object->AddComponent<engine::MeshRenderer>();
    auto m = std::make_shared<Material>(shader);
    m->SetTexture("_MainTex", std::make_shared<engine::Texture2D>(4, 4));
    renderer->sharedMaterials = {m};
    return renderer;
  }
  void Aim(uint32_t mask = 1u << kFishLayer) {
    if (!feature_->ScriptablePass()) Step();  // the pass is made with the renderer's first use
    auto& pass = *FishShadowRenderPassFeature::FeatureInstance()->ScriptablePass();
    pass.set_OverrideMaterial(override_);
    pass.set_ShadowSceneObject(root_);
    pass.LayerMask = static_cast<int>(mask);
  }
  // The pass's draws in the last frame.
  static std::vector<const engine::FrameRecord*> Draws() {
    return Graphics::log().Select([](const engine::FrameRecord& r) {
      return r.command.kind == CommandKind::DrawRenderer &&
             r.buffer == "FishShadowRenderPassFeature";
    });
  }
  static engine::lua::LuaEnv& Lua() {
    if (!krodu::LuaEnvUtil::LuaEnv) krodu::LuaEnvUtil::Init();
    return *krodu::LuaEnvUtil::LuaEnv;
  }

  Ref<engine::Shader> lit_;
  Ref<engine::Shader> skeletal_;
  Ref<FishShadowRenderPassFeature> feature_;
  Ref<engine::RenderPipelineAsset> asset_;
  Ref<engine::Camera> camera_;
  Ref<SceneObject> root_;
  Ref<Material> override_;
};

TEST_F(OverrideShadow, RedrawsTheShadowCastersBelowTheObjectAfterTheOpaqueObjects) {
  auto shown = Part("body", lit_);
  auto noShadow = Part("fin", lit_);
  noShadow->shadowCastingMode = engine::ShadowCastingMode::Off;
  auto disabled = Part("tail", lit_);
  disabled->set_enabled(false);
  auto inactive = Part("eye", lit_);
  inactive->sceneObject()->SetActive(false);
  auto behind = Part("shadowless", lit_, -50);  // outside the view: never visible
  auto otherLayer = Part("bubble", lit_);
  otherLayer->sceneObject()->set_layer(3);
  auto elsewhere = SceneObject::Create("Other")->AddComponent<engine::MeshRenderer>();
  elsewhere->sceneObject()->set_layer(kFishLayer);
  elsewhere->sharedMaterials = {std::make_shared<Material>(lit_)};
  elsewhere->transform()->set_position({0, 0, 5});

  // Nothing is set yet, and then a mask of no layers.
  Step();
  EXPECT_TRUE(Draws().empty());
  Aim(0);
  Step();
  EXPECT_TRUE(Draws().empty());

  Aim();
  Step();
  const auto draws = Draws();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0]->command.renderer, shown);
  EXPECT_EQ(draws[0]->command.material, override_);
  EXPECT_EQ(draws[0]->passEvent, 300);
  EXPECT_EQ(draws[0]->camera, camera_);
  // Drawing it gave the renderer a material of its own.
  EXPECT_NE(shown->sharedMaterial()->name().find("(Instance)"), std::string::npos);
}

TEST_F(OverrideShadow, SkeletalRenderersDrawWithCopiesReusedAcrossFrames) {
  auto plain = Part("body", lit_);
  std::vector<Ref<engine::MeshRenderer>> skel = {Part("a", skeletal_), Part("b", skeletal_),
                                                 Part("c", skeletal_)};
  Aim();
  Step();
  auto& cache = feature_->ScriptablePass()->SkeletalMaterialCache;
  ASSERT_EQ(cache.size(), 3u);
  auto draws = Draws();
  ASSERT_EQ(draws.size(), 4u);
  EXPECT_EQ(draws[0]->command.material, override_);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(draws[i + 1]->command.renderer, skel[i]);
    EXPECT_EQ(draws[i + 1]->command.material, cache[i]);
    EXPECT_EQ(cache[i]->shader(), lit_);
    // Each copy draws its own renderer's atlas.
    EXPECT_EQ(draws[i + 1]->materialState.GetTexture(engine::PropertyToID("_MainTex")),
              skel[i]->sharedMaterial()->GetTexture("_MainTex"));
  }

  const std::vector<Ref<Material>> first = cache;
  skel[0]->set_enabled(false);
  Step();
  ASSERT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache, first);
  draws = Draws();
  ASSERT_EQ(draws.size(), 3u);
  EXPECT_EQ(draws[1]->command.material, first[0]);
  EXPECT_EQ(draws[2]->command.material, first[1]);
  EXPECT_EQ(draws[1]->materialState.GetTexture(engine::PropertyToID("_MainTex")),
            skel[1]->sharedMaterial()->GetTexture("_MainTex"));

  // Cleared: the copies go at the frame's end and nothing is drawn until set again.
  FishShadowRenderPassFeature::ClearInstance();
  EXPECT_TRUE(cache.empty());
  Step();
  EXPECT_TRUE(Draws().empty());
  for (const auto& copy : first) EXPECT_FALSE(engine::IsAlive(copy));
  Aim();
  Step();
  EXPECT_EQ(Draws().size(), 3u);
  (void)plain;
}

TEST_F(OverrideShadow, WithoutAMarkEveryRendererTakesTheOverrideMaterial) {
  FishShadowRenderPassFeature::SkeletalShaderMark.clear();
  Part("a", skeletal_);
  Aim();
  Step();
  const auto draws = Draws();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0]->command.material, override_);
  EXPECT_TRUE(feature_->ScriptablePass()->SkeletalMaterialCache.empty());
}

TEST_F(OverrideShadow, TheLatestFeatureIsTheOneScriptsReach) {
  EXPECT_EQ(FishShadowRenderPassFeature::FeatureInstance(), feature_);
  auto later = std::make_shared<FishShadowRenderPassFeature>();
  EXPECT_EQ(FishShadowRenderPassFeature::FeatureInstance(), later);
  later.reset();
  EXPECT_EQ(FishShadowRenderPassFeature::FeatureInstance(), nullptr);
  FishShadowRenderPassFeature::ClearInstance();  // nothing to clear: no crash
}

TEST_F(OverrideShadow, ScriptsAimThePassAndItsCallbacksRejectWrongArguments) {
  auto body = Part("body", lit_);
  Step();  // the renderer's features are created with its first camera
  Lua().DoString(R"lua(
    function aim(root, material, mask)
      local pass = FishShadowRenderPassFeature.FeatureInstance.ScriptablePass
      pass.OverrideMaterial = material
      pass.ShadowSceneObject = root
      pass.LayerMask = mask
      return pass.passTag, pass.renderQueueType, pass.OverrideMaterial == material
    end
    function clear()
      FishShadowRenderPassFeature.ClearInstance()
      local pass = FishShadowRenderPassFeature.FeatureInstance.ScriptablePass
      return pass.OverrideMaterial == nil and pass.ShadowSceneObject == nil
    end
    function try(which, ...)
      local pass = FishShadowRenderPassFeature.FeatureInstance.ScriptablePass
      local ok, err = pcall(pass[which], pass, ...)
      return ok, tostring(err)
    end
  )lua");
  auto got = Lua().Global().Get("aim").AsFunction().Invoke(root_, override_, 1 << kFishLayer);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].AsString(), "FishShadowRenderPassFeature");
  EXPECT_EQ(got[1].AsInteger(), 0);
  EXPECT_TRUE(got[2].AsBool());
  Step();
  ASSERT_EQ(Draws().size(), 1u);

  // The pass runs from a script with what the pipeline hands it.
  engine::ScriptableRenderContext context;
  engine::RenderingData data;
  const std::shared_ptr<engine::ScriptableRenderContext> contextRef(std::shared_ptr<void>(),
                                                                    &context);
  const std::shared_ptr<engine::RenderingData> dataRef(std::shared_ptr<void>(), &data);
  Graphics::log().Clear();
  auto call = Lua().Global().Get("try").AsFunction();
  auto ok = call.Invoke(std::string("Execute"), contextRef, dataRef);
  ASSERT_FALSE(ok.empty());
  EXPECT_TRUE(ok[0].AsBool()) << ok[1].AsString();
  EXPECT_EQ(Draws().size(), 1u);

  engine::CommandBuffer cmd;
  const std::shared_ptr<engine::CommandBuffer> cmdRef(std::shared_ptr<void>(), &cmd);
  EXPECT_TRUE(call.Invoke(std::string("OnCameraSetup"), cmdRef, dataRef)[0].AsBool());
  EXPECT_TRUE(call.Invoke(std::string("OnCameraCleanup"), cmdRef)[0].AsBool());

  // Missing or foreign arguments are script errors, and nothing runs.
  Graphics::log().Clear();
  for (const char* chunk : {
           "return try('Execute')",
           "return try('Execute', 1, 2)",
           "return try('Execute', {}, {})",
           "return try('Execute', 'context', 'data')",
           "return try('OnCameraSetup')",
           "return try('OnCameraSetup', true, false)",
           "return try('OnCameraCleanup')",
           "return try('OnCameraCleanup', 42)",
       }) {
    SCOPED_TRACE(chunk);
    auto r = Lua().DoString(chunk);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_FALSE(r[0].AsBool());
    EXPECT_FALSE(r[1].AsString().empty());
  }
  // A proxy of another class in a pass argument's place.
  Lua().DoString(R"lua(
    function tryForeign(m)
      local pass = FishShadowRenderPassFeature.FeatureInstance.ScriptablePass
      local ok1 = pcall(pass.Execute, pass, m, m)
      local ok2 = pcall(pass.Execute, m, m, m)
      local ok3 = pcall(pass.OnCameraCleanup, pass, m)
      return ok1 or ok2 or ok3
    end
  )lua");
  auto foreign = Lua().Global().Get("tryForeign").AsFunction().Invoke(override_);
  ASSERT_FALSE(foreign.empty());
  EXPECT_FALSE(foreign[0].AsBool());
  EXPECT_TRUE(Draws().empty());

  auto cleared = Lua().Global().Get("clear").AsFunction().Invoke();
  ASSERT_FALSE(cleared.empty());
  EXPECT_TRUE(cleared[0].AsBool());
  Step();
  EXPECT_TRUE(Draws().empty());
  (void)body;
}

}  // namespace
