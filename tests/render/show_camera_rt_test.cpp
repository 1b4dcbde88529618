// The show camera's own render texture (size, formats, the gamma conversion, the
// materials that show it and get their textures back) and the screen parameters every
// camera publishes, its own even when another camera renders inside it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/core/scene_object.h"
#include "engine/core/screen.h"
#include "engine/core/transform.h"
#include "engine/render/camera.h"
#include "engine/render/components.h"
#include "engine/render/device.h"
#include "engine/render/graphics.h"
#include "engine/render/material.h"
#include "engine/render/pipeline.h"
#include "engine/render/pipeline_asset.h"
#include "engine/render/shader.h"
#include "render/show/show_camera_rt.h"
#include "render/show/show_screen_params.h"
#include "support/player_fixture.h"

namespace {

using engine::Camera;
using engine::CommandKind;
using engine::FrameRecord;
using engine::Graphics;
using engine::Material;
using engine::Ref;
using engine::RenderTexture;
using engine::SceneObject;
using engine::Vector4;
using krodu::ShowCameraRT;
using krodu::ShowScreenParams;

class ShowCameraTexture : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    engine::Screen::SetResolution(1280, 720);
    auto lit = std::make_shared<engine::Shader>("Test/Lit");
    lit->passes.push_back({"Forward", {{"LightMode", "UniversalForward"}}});
    lit->properties.push_back({"_MainTex", engine::ShaderPropertyType::Texture, {}, "white"});
    engine::Shader::Register(lit);
    main_ = MakeCamera("Main", 0);
    show_ = MakeCamera("Show", -1);
  }

  static Ref<Camera> MakeCamera(const std::string& name, float depth) {
    auto camera = SceneObject::Create(name)->AddComponent<Camera>();
    camera->depth = depth;
    return camera;
  }
  static Ref<Material> Lit() {
    return std::make_shared<Material>(engine::Shader::Find("Test/Lit"));
  }
  Ref<ShowCameraRT> Make(const std::function<void(ShowCameraRT&)>& edit = {}) {
    auto object = SceneObject::Create("Stage");
    object->SetActive(false);
    auto rt = object->AddComponent<ShowCameraRT>();
    rt->RTCamera = show_;
    rt->MainCamera = main_;
    if (edit) edit(*rt);
    object->SetActive(true);
    return rt;
  }
  static void RegisterEncodeShader() {
    engine::Shader::Register(std::make_shared<engine::Shader>("Hidden/ShowCameraRTEncode"));
  }
  // The cameras begun in the last frame, with the one each was nested in.
  static std::vector<std::string> Begun() {
    std::vector<std::string> out;
    for (const auto& r : Graphics::log().records())
      if (r.command.kind == CommandKind::CameraBegin) out.push_back(r.command.text);
    return out;
  }

  Ref<Camera> main_;
  Ref<Camera> show_;
};

TEST_F(ShowCameraTexture, RendersTheShowCameraInsideTheMainOneIntoItsOwnTexture) {
  auto rt = Make([](ShowCameraRT& c) { c.RTScale = 0.5f; });
  EXPECT_FALSE(show_->enabled());
  Step();
  const Ref<RenderTexture> texture = rt->renderTexture();
  ASSERT_TRUE(texture);
  EXPECT_EQ(texture->width(), 640);
  EXPECT_EQ(texture->height(), 360);
  EXPECT_EQ(texture->name(), "ShowCameraRT_Stage");
  EXPECT_EQ(texture->depth(), 24);
  EXPECT_EQ(texture->format(), engine::Device::caps().defaultHDRFormat);
  EXPECT_EQ(texture->hideFlags(), engine::HideFlags::NotSavedAndHidden);
  EXPECT_EQ(show_->targetTexture, texture);
  // Rendered once, from inside the main camera, never by the frame itself.
  const auto begun = Begun();
  EXPECT_EQ(begun, (std::vector<std::string>{"Main", "Show"}));
  const auto* showEnd = Graphics::log().Select([](const FrameRecord& r) {
    return r.command.kind == CommandKind::CameraEnd && r.command.text == "Show";
  })[0];
  const auto* mainEnd = Graphics::log().Select([](const FrameRecord& r) {
    return r.command.kind == CommandKind::CameraEnd && r.command.text == "Main";
  })[0];
  EXPECT_LT(showEnd->sequence, mainEnd->sequence);

  // The same size is kept; another size makes the texture again.
  Step();
  EXPECT_EQ(rt->renderTexture(), texture);
  engine::Screen::SetResolution(640, 480);
  Step();
  EXPECT_NE(rt->renderTexture(), texture);
  EXPECT_FALSE(engine::IsAlive(texture));
  EXPECT_EQ(rt->renderTexture()->width(), 320);
}

TEST_F(ShowCameraTexture, TheSizeIsNeverBelowOnePixel) {
  main_->targetTexture = std::make_shared<RenderTexture>(15, 9, 0);
  auto rt = Make([](ShowCameraRT& c) { c.RTScale = 0.1f; });
  Step();
  ASSERT_TRUE(rt->renderTexture());
  EXPECT_EQ(rt->renderTexture()->width(), 1);
  EXPECT_EQ(rt->renderTexture()->height(), 1);
}

TEST_F(ShowCameraTexture, FormatsAndConversionFollowTheColourSpaces) {
  RegisterEncodeShader();
  struct Case {
    const char* what;
    bool linearProject, linearSpace, needAlpha, postProcess;
    engine::RenderTextureFormat format;
    bool encoded;
  };
  const auto hdr = engine::Device::caps().defaultHDRFormat;
  for (const Case& c : std::vector<Case>{
           {"linear, converted", true, true, false, true, hdr, true},
           {"linear with alpha, no tonemap", true, true, true, false,
            engine::RenderTextureFormat::ARGBHalf, true},
           {"gamma project", false, true, false, true, hdr, false},
           {"not linear", true, false, false, true, engine::RenderTextureFormat::ARGB32, false},
       }) {
    SCOPED_TRACE(c.what);
    engine::Device::caps().colorSpace =
        c.linearProject ? engine::ColorSpace::Linear : engine::ColorSpace::Gamma;
    auto shown = Lit();
    auto rt = Make([&](ShowCameraRT& s) {
      s.LinearSpace = c.linearSpace;
      s.NeedAlpha = c.needAlpha;
      s.PostProcess = c.postProcess;
      s.Materials = {shown};
      s.Properties = {"_MainTex"};
    });
    Step();
    const auto& texture = rt->renderTexture();
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->format(), c.format);
    EXPECT_EQ(rt->NeedsEncode(), c.linearProject && c.linearSpace);
    const auto blits = Graphics::log().Select([](const FrameRecord& r) {
      return r.command.kind == CommandKind::Blit && r.buffer == "ShowCameraRT Encode";
    });
    if (!c.encoded) {
      EXPECT_FALSE(rt->encodedTexture());
      EXPECT_TRUE(blits.empty());
      EXPECT_EQ(shown->GetTexture("_MainTex"), texture);
    } else {
      const auto& encoded = rt->encodedTexture();
      ASSERT_TRUE(encoded);
      EXPECT_EQ(encoded->name(), "ShowCameraRT_Stage_Gamma");
      EXPECT_EQ(encoded->depth(), 0);
      EXPECT_EQ(encoded->format(), texture->format());
      EXPECT_EQ(shown->GetTexture("_MainTex"), encoded);
      ASSERT_EQ(blits.size(), 1u);
      EXPECT_EQ(blits[0]->sourceTexture, texture);
      EXPECT_EQ(blits[0]->colorTargets[0], encoded);
      EXPECT_FLOAT_EQ(blits[0]->materialState.GetFloat(engine::PropertyToID("_Tonemap")),
                      c.postProcess ? 1 : 0);
    }
    rt->sceneObject()->SetActive(false);
  }
}

TEST_F(ShowCameraTexture, MaterialsShowTheTextureAndGetTheirOwnBack) {
  auto own = std::make_shared<engine::Texture2D>(2, 2);
  std::vector<Ref<Material>> materials = {Lit(), Lit(), Lit()};
  for (const auto& m : materials) m->SetTexture("_MainTex", own);
  auto rt = Make([&](ShowCameraRT& s) {
    s.Materials = materials;
    s.Properties = {"_MainTex"};
    s.LinearSpace = false;
  });
  Step();
  for (const auto& m : materials) EXPECT_EQ(m->GetTexture("_MainTex"), rt->renderTexture());
  const Ref<RenderTexture> texture = rt->renderTexture();

  rt->set_enabled(false);
  for (const auto& m : materials) EXPECT_EQ(m->GetTexture("_MainTex"), own);
  EXPECT_FALSE(engine::IsAlive(texture));
  EXPECT_FALSE(show_->targetTexture);
  // No longer hooked: the show camera is not rendered.
  Step();
  EXPECT_EQ(Begun(), std::vector<std::string>{"Main"});

  // Without property names no material is touched.
  auto untouched = Lit();
  untouched->SetTexture("_MainTex", own);
  Make([&](ShowCameraRT& s) { s.Materials = {untouched}; });
  Step();
  EXPECT_EQ(untouched->GetTexture("_MainTex"), own);
}

TEST_F(ShowCameraTexture, OnlyTheMainCameraTriggersTheRender) {
  auto other = MakeCamera("Other", 1);
  auto rt = Make([&](ShowCameraRT& s) {
    s.SyncTransformFromMain = true;
    s.MainCamera = other;
  });
  other->transform()->set_position({1, 2, 3});
  other->fieldOfView = 40;
  Step();
  EXPECT_EQ(Begun(), (std::vector<std::string>{"Main", "Other", "Show"}));
  EXPECT_EQ(show_->transform()->position(), (engine::Vector3{1, 2, 3}));
  EXPECT_FLOAT_EQ(show_->fieldOfView, 40);
  // Without a show camera nothing is rendered.
  rt->RTCamera = nullptr;
  Step();
  EXPECT_EQ(Begun(), (std::vector<std::string>{"Main", "Other"}));
}

// --- the screen parameters ---

class ScreenParams : public ShowCameraTexture {
 protected:
  void SetUp() override {
    ShowCameraTexture::SetUp();
    engine::Screen::SetResolution(1920, 1080);
    show_->set_enabled(false);
    ShowScreenParams::Hook();
    MakeRenderer("Box", 5);
  }
  static void MakeRenderer(const std::string& name, float z) {
    auto object = SceneObject::Create(name);
    object->transform()->set_position({0, 0, z});
    object->AddComponent<engine::MeshRenderer>()->sharedMaterials = {Lit()};
  }
  // "g_ScreenParams" as it stood when the camera drew the pipeline's pass at `event`.
  static Vector4 ParamsAt(const Ref<Camera>& camera, int event) {
    const int id = engine::PropertyToID("g_ScreenParams");
    Vector4 value{};
    bool found = false;
    for (const auto& r : Graphics::log().records()) {
      if (r.command.kind == CommandKind::SetGlobal && r.command.value.id == id)
        value = r.command.value.asVector();
      if (r.command.kind == CommandKind::DrawRenderers && r.camera == camera &&
          r.passEvent == event) {
        found = true;
        break;
      }
    }
    EXPECT_TRUE(found) << camera->name() << " drew nothing at " << event;
    return value;
  }
  static Vector4 Params(float w, float h) { return {w, h, 1 / w, 1 / h}; }
};

TEST_F(ScreenParams, EachCameraPublishesItsTargetSizeWithTheRenderScale) {
  struct Case {
    const char* what;
    bool asset;
    float scale;
    bool intoTexture;
    Vector4 expected;
  };
  for (const Case& c : std::vector<Case>{
           {"no asset", false, 0.5f, false, Params(1920, 1080)},
           {"0.97 counts as 1", true, 0.97f, false, Params(1920, 1080)},
           {"0.9", true, 0.9f, false, Params(1728, 972)},
           {"into a texture: unscaled", true, 0.9f, true, Params(300, 200)},
       }) {
    SCOPED_TRACE(c.what);
    Ref<engine::RenderPipelineAsset> asset;
    if (c.asset) {
      asset = std::make_shared<engine::RenderPipelineAsset>("High_PipelineAsset");
      asset->renderScale = c.scale;
    }
    engine::GraphicsSettings::set_currentRenderPipeline(asset);
    main_->targetTexture = c.intoTexture ? std::make_shared<RenderTexture>(300, 200, 24) : nullptr;
    EXPECT_EQ(ShowScreenParams::ParamsFor(*main_), c.expected);
    Step();
    EXPECT_EQ(ParamsAt(main_, 250), c.expected);
  }
  ShowScreenParams::Upload(nullptr);  // nothing for no camera
}

TEST_F(ScreenParams, ACameraRenderedInsideAnotherLeavesTheOuterOneItsOwn) {
  auto inner = MakeCamera("Inner", 5);
  inner->set_enabled(false);
  inner->targetTexture = std::make_shared<RenderTexture>(256, 128, 24);
  // As the planar reflection does: from a begin-camera handler subscribed later.
  engine::RenderPipelineManager::beginCameraRendering.Add(
      [&](engine::ScriptableRenderContext& context, const Ref<Camera>& camera) {
        if (camera == main_) context.RenderSingleCamera(inner);
      });
  Step();
  EXPECT_EQ(ParamsAt(inner, 250), Params(256, 128));
  EXPECT_EQ(ParamsAt(main_, 250), Params(1920, 1080));
  EXPECT_EQ(ParamsAt(main_, 450), Params(1920, 1080));
  // Once the outer camera has begun, only the end of the inner one can restore its values.
  engine::Camera::onPreRender.Add([&](const Ref<Camera>& camera) {
    if (camera == main_) engine::RenderPipeline::RenderCameraNow(inner);
  });
  Step();
  EXPECT_EQ(ParamsAt(main_, 250), Params(1920, 1080));
}

TEST_F(ScreenParams, HookingTwiceAddsNothing) {
  const auto before = engine::RenderPipelineManager::beginCameraRendering.size();
  ShowScreenParams::Hook();
  EXPECT_EQ(engine::RenderPipelineManager::beginCameraRendering.size(), before);
  EXPECT_TRUE(ShowScreenParams::s_Hooked);
}

}  // namespace
