// The screen grab feature: which cameras it serves and how (per-camera component,
// volume setting, scene view), the grab's size and copy mode, the draw after the grab,
// the held grab that keeps showing its last image, and the effect component that drives
// the divisor and the effect material.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/core/scene_object.h"
#include "engine/core/screen.h"
#include "engine/core/transform.h"
#include "engine/render/camera.h"
#include "engine/render/command_buffer.h"
#include "engine/render/components.h"
#include "engine/render/graphics.h"
#include "engine/render/material.h"
#include "engine/render/pipeline_asset.h"
#include "engine/render/shader.h"
#include "engine/render/volume.h"
#include "render/features/custom_draw_grab.h"
#include "render/features/grab_color.h"
#include "support/player_fixture.h"

namespace {

using engine::CommandKind;
using engine::FrameRecord;
using engine::Graphics;
using engine::Material;
using engine::Ref;
using engine::SceneObject;
using krodu::CustomDrawGrab;
using krodu::GrabColorCamera;
using krodu::GrabPostProcessing;

constexpr int kEffectLayer = 6;
constexpr int kOtherLayer = 7;

class GrabFeature : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    engine::Screen::SetResolution(1920, 1080);
    MakeShader("Test/Lit", "UniversalForward");
    MakeShader("Test/Distort", "GlobalLightMode");
    auto copyShader = std::make_shared<engine::Shader>("Test/GrabCopy");
    copyShader->passes = {{"Plain", {}}, {"Copy", {}}};
    engine::Shader::Register(copyShader);
    copy_ = std::make_shared<Material>(copyShader);

    feature_ = std::make_shared<CustomDrawGrab>();
    feature_->Drawmaterial = copy_;
    feature_->mask = 1u << kEffectLayer;
    auto data = std::make_shared<engine::ScriptableRendererData>("Forward");
    data->rendererFeatures = {feature_};
    asset_ = std::make_shared<engine::RenderPipelineAsset>("High_PipelineAsset");
    asset_->rendererDataList = {data};
    engine::GraphicsSettings::set_currentRenderPipeline(asset_);

    auto volume = SceneObject::Create("Volume")->AddComponent<engine::Volume>();
    volume->profile = std::make_shared<engine::VolumeProfile>("Grab");
    grabSetting_ = volume->profile->Add<GrabPostProcessing>();
    grabSetting_->isGrab.Override(true);

    camera_ = SceneObject::Create("Game")->AddComponent<engine::Camera>();
    effect_ = Effect("Heat", kEffectLayer);
    other_ = Effect("Flash", kOtherLayer);
  }

  static void MakeShader(const std::string& name, const std::string& lightMode) {
    auto shader = std::make_shared<engine::Shader>(name);
    shader->passes.push_back({lightMode, {{"LightMode", lightMode}}});
    engine::Shader::Register(shader);
  }
  static Ref<engine::MeshRenderer> Effect(const std::string& name, int layer) {
    auto object = SceneObject::Create(name);
    object->set_layer(layer);
    object->transform()->set_position({0, 0, 5});
    auto renderer = object->AddComponent<engine::MeshRenderer>();
    renderer->sharedMaterials = {std::make_shared<Material>(engine::Shader::Find("Test/Distort"))};
    return renderer;
  }
  // The divisor the volume path uses, on the stack's setting (made with the first frame).
  static void SetVolumeResolution(float divisor) {
    auto setting = engine::VolumeManager::instance().stack()->GetComponent<GrabPostProcessing>();
    ASSERT_TRUE(setting);
    setting->Resolution = divisor;
  }

  struct Grab {
    const FrameRecord* target = nullptr;  // the grab's SetRenderTarget
    const FrameRecord* copy = nullptr;    // its full-screen draw, if any
    const FrameRecord* draw = nullptr;    // the draw pass's DrawRenderers
    std::string buffer;
  };
  static Grab GrabOf(const Ref<engine::Camera>& camera) {
    Grab g;
    for (const auto& r : Graphics::log().records()) {
      if (r.camera != camera) continue;
      const bool grab = r.buffer == "GrabColorTexture" || r.buffer == "BlackWhiteGrabColorTexture";
      if (grab && r.command.kind == CommandKind::SetRenderTarget && !g.target) {
        g.target = &r;
        g.buffer = r.buffer;
      }
      if (grab && r.command.kind == CommandKind::DrawProcedural) g.copy = &r;
      if (r.command.kind == CommandKind::DrawRenderers && r.passEvent != 250 && r.passEvent != 450)
        g.draw = &r;
    }
    return g;
  }
  static bool BlackWhite(const FrameRecord& copy) {
    for (const auto& k : copy.materialKeywords)
      if (k == "_BLACKMODE_ON") return true;
    return false;
  }
  void ExpectTemporariesReturned() {
    EXPECT_EQ(Graphics::log().Count(CommandKind::TemporariesNotReturned), 0u);
  }

  Ref<Material> copy_;
  Ref<GrabPostProcessing> grabSetting_;  // the volume's
  Ref<CustomDrawGrab> feature_;
  Ref<engine::RenderPipelineAsset> asset_;
  Ref<engine::Camera> camera_;
  Ref<engine::MeshRenderer> effect_;
  Ref<engine::MeshRenderer> other_;
};

TEST_F(GrabFeature, GrabsAtItsEventAndDrawsTheEffectsAfterIt) {
  Step();
  const Grab g = GrabOf(camera_);
  ASSERT_TRUE(g.target && g.copy && g.draw);
  EXPECT_EQ(g.copy->passEvent, 500);
  EXPECT_EQ(g.draw->passEvent, 501);
  EXPECT_LT(g.copy->sequence, g.draw->sequence);
  EXPECT_EQ(g.copy->command.pass, 1);
  EXPECT_EQ(g.copy->command.vertexCount, 3);
  EXPECT_EQ(g.copy->command.material, copy_);
  EXPECT_EQ(g.draw->command.passTags, std::vector<std::string>{"GlobalLightMode"});
  // The volume path draws only the mask's layers.
  EXPECT_EQ(g.draw->drawn, std::vector<Ref<engine::Renderer>>{effect_});
  EXPECT_EQ(engine::Shader::GetGlobalTexture(engine::PropertyToID("_GrabSourceTexture")),
            Graphics::backbuffer());
  ExpectTemporariesReturned();
}

TEST_F(GrabFeature, TheGrabSizeFollowsTheChosenDivisor) {
  struct Case {
    const char* what;
    std::function<void()> setup;
    int width, height;
  };
  Ref<GrabColorCamera> component;
  auto option = [&](krodu::ResolutionOption o) {
    return [&, o] {
      if (!component) component = camera_->sceneObject()->AddComponent<GrabColorCamera>();
      component->resolutionOption = o;
    };
  };
  Step();  // the stack's setting exists from the first frame on
  const std::vector<Case> cases = {
      {"volume 0.5 counts as 1", [] { SetVolumeResolution(0.5f); }, 1920, 1080},
      {"volume 3", [] { SetVolumeResolution(3); }, 640, 360},
      {"volume 1.5", [] { SetVolumeResolution(1.5f); }, 1280, 720},
      {"one half", option(krodu::ResolutionOption::OneHalf), 960, 540},
      {"two thirds", option(krodu::ResolutionOption::TwoThirds), 1280, 720},
      {"full", option(krodu::ResolutionOption::Full), 1920, 1080},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.setup();
    Step();
    const Grab g = GrabOf(camera_);
    ASSERT_TRUE(g.target);
    const auto& grab = g.target->colorTargets[0];
    ASSERT_TRUE(grab);
    EXPECT_EQ(grab->width(), c.width);
    EXPECT_EQ(grab->height(), c.height);
    const auto* rt = dynamic_cast<const engine::RenderTexture*>(grab.get());
    ASSERT_TRUE(rt);
    EXPECT_EQ(rt->depth(), 0);
    EXPECT_EQ(rt->antiAliasing(), 1);
    EXPECT_FALSE(rt->useMipMap());
    ExpectTemporariesReturned();
  }
}

TEST_F(GrabFeature, TheCopyModeComesFromTheTagOrTheCameraComponent) {
  camera_->sceneObject()->set_tag("BlackWhite");
  Step();
  Grab g = GrabOf(camera_);
  ASSERT_TRUE(g.copy);
  EXPECT_EQ(g.buffer, "BlackWhiteGrabColorTexture");
  EXPECT_TRUE(BlackWhite(*g.copy));

  // The component decides alone: the tag is not consulted, and every layer is drawn.
  auto component = camera_->sceneObject()->AddComponent<GrabColorCamera>();
  component->grabMode = krodu::GrabMode::DefaultGrab;
  Step();
  g = GrabOf(camera_);
  ASSERT_TRUE(g.copy && g.draw);
  EXPECT_EQ(g.buffer, "GrabColorTexture");
  EXPECT_FALSE(BlackWhite(*g.copy));
  EXPECT_EQ(g.draw->drawn.size(), 2u);

  component->grabMode = krodu::GrabMode::BlackWhiteFlashGrab;
  camera_->sceneObject()->set_tag("Untagged");
  Step();
  g = GrabOf(camera_);
  ASSERT_TRUE(g.copy);
  EXPECT_TRUE(BlackWhite(*g.copy));
}

TEST_F(GrabFeature, OrdinaryCamerasNeedTheMaskTheMaterialAndTheSetting) {
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"empty mask", [&] { feature_->mask = 0; }},
      {"no shared layer", [&] { camera_->cullingMask = 1u << kOtherLayer; }},
      {"no copy material", [&] { feature_->Drawmaterial = nullptr; }},
      {"setting off", [&] { grabSetting_->isGrab.Override(false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();  // a fresh scene for each case
    SetUp();
    c.change();
    Step();
    const Grab g = GrabOf(camera_);
    EXPECT_FALSE(g.target);
    EXPECT_FALSE(g.draw);
    // A camera with the component is served all the same.
    camera_->sceneObject()->AddComponent<GrabColorCamera>();
    Step();
    EXPECT_TRUE(GrabOf(camera_).target);
  }
}

TEST_F(GrabFeature, SceneViewCamerasGrabAtFullSizeAndDrawEveryLayer) {
  camera_->cameraType = engine::CameraType::SceneView;
  feature_->mask = 0;
  Step();
  const Grab g = GrabOf(camera_);
  ASSERT_TRUE(g.target && g.copy && g.draw);
  EXPECT_EQ(g.buffer, "GrabColorTexture");
  EXPECT_EQ(g.target->colorTargets[0]->width(), 1920);
  EXPECT_EQ(g.draw->drawn.size(), 2u);
}

TEST_F(GrabFeature, AHeldGrabKeepsShowingTheLastImageTaken) {
  auto component = camera_->sceneObject()->AddComponent<GrabColorCamera>();
  // A second camera grabbing into temporaries meanwhile, in the same frames.
  auto second = SceneObject::Create("Second")->AddComponent<engine::Camera>();
  second->depth = 1;
  Step();
  Grab g = GrabOf(camera_);
  ASSERT_TRUE(g.copy);
  const Ref<engine::Texture> image = g.copy->colorTargets[0];
  EXPECT_EQ(image, component->grabImage());
  ASSERT_TRUE(image->lastWrite());
  const uint64_t taken = g.copy->sequence;
  EXPECT_EQ(image->lastWrite()->sequence, taken);
  ASSERT_TRUE(GrabOf(second).copy);

  component->StopGrabBool = true;
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    Step();
    g = GrabOf(camera_);
    ASSERT_TRUE(g.target && g.draw);
    EXPECT_FALSE(g.copy);
    EXPECT_EQ(g.target->colorTargets[0], image);
    // Nothing has written the image since it was taken, whatever the pool lent out.
    EXPECT_EQ(image->lastWrite()->sequence, taken);
    EXPECT_TRUE(GrabOf(second).copy);
    ExpectTemporariesReturned();
  }

  component->StopGrabBool = false;
  Step();
  g = GrabOf(camera_);
  ASSERT_TRUE(g.copy);
  EXPECT_EQ(image->lastWrite()->sequence, g.copy->sequence);

  // The image goes with the component.
  component->set_enabled(false);
  EXPECT_FALSE(engine::IsAlive(image));
}

TEST_F(GrabFeature, ADepthOnlyClearLeavesTheColoursLastWriter) {
  auto image = std::make_shared<engine::RenderTexture>(8, 8, 0);
  image->Create();
  engine::CommandBuffer cmd("test");
  cmd.SetRenderTarget(image);
  cmd.ClearRenderTarget(false, true, engine::Color::black());
  Graphics::ExecuteCommandBuffer(cmd);
  ASSERT_TRUE(image->lastWrite());
  const uint64_t cleared = image->lastWrite()->sequence;
  cmd.Clear();
  cmd.ClearRenderTarget(true, false, engine::Color::black());
  Graphics::ExecuteCommandBuffer(cmd);
  EXPECT_EQ(image->lastWrite()->sequence, cleared);
  // A texture with a depth buffer has its depth written by the same clear.
  auto deep = std::make_shared<engine::RenderTexture>(8, 8, 24);
  deep->Create();
  cmd.Clear();
  cmd.SetRenderTarget(deep);
  cmd.ClearRenderTarget(true, false, engine::Color::black());
  Graphics::ExecuteCommandBuffer(cmd);
  EXPECT_TRUE(deep->lastWrite());
}

TEST_F(GrabFeature, TheEffectComponentRaisesTheDivisorUntilItIsDestroyed) {
  Step();
  auto setting = engine::VolumeManager::instance().stack()->GetComponent<GrabPostProcessing>();
  ASSERT_TRUE(setting);
  auto object = SceneObject::Create("Effect");
  auto material = std::make_shared<Material>(engine::Shader::Find("Test/Distort"));
  object->AddComponent<engine::MeshRenderer>()->sharedMaterials = {material};
  object->SetActive(false);
  auto update = object->AddComponent<krodu::UpdateGrabTex>();
  update->Custom_resoultion = 3;
  object->SetActive(true);
  Step();
  EXPECT_FLOAT_EQ(setting->Resolution, 3);
  Step();
  EXPECT_EQ(GrabOf(camera_).target->colorTargets[0]->width(), 640);
  update->Custom_resoultion = 1;  // the global value is the floor
  Step();
  EXPECT_FLOAT_EQ(setting->Resolution, 1.5f);
  update->Custom_resoultion = 3;
  Step();
  engine::Object::Destroy(object);
  Step();
  EXPECT_FLOAT_EQ(setting->Resolution, 1.5f);
}

TEST_F(GrabFeature, TheEffectComponentSyncsEachEffectByItsSwitch) {
  auto object = SceneObject::Create("Effect");
  auto material = std::make_shared<Material>(engine::Shader::Find("Test/Distort"));
  object->AddComponent<engine::MeshRenderer>()->sharedMaterials = {material};
  object->SetActive(false);
  auto update = object->AddComponent<krodu::UpdateGrabTex>();
  update->DistortStrength = 0.3f;
  update->BlurStrength = 0.4f;
  update->RedStrength = 0.5f;
  update->ResverColor = true;
  update->ResverTex = false;
  update->FlashScale = 0.6f;
  update->FlashRange = -0.7f;
  object->SetActive(true);
  // Distort and flash are driven by scripts through the material; blur and red by the
  // component.
  material->SetInt("_SelectDistort", 1);
  material->SetInt("_SelectFlash", 1);
  material->SetFloat("_DistortStrength", 0.9f);
  material->SetFloat("_BlurScale", 0.1f);
  material->SetInt("_ResverColor", 2);
  material->SetInt("_ResverTex", 1);
  material->SetFloat("_FlashScale", 0.2f);
  material->SetFloat("_FlashAdd", 0.8f);
  Step();
  EXPECT_EQ(update->ScriptDistort, 1);
  EXPECT_EQ(update->ScriptBlur, 0);
  EXPECT_FLOAT_EQ(update->DistortStrength, 0.9f);
  EXPECT_FLOAT_EQ(material->GetFloat("_BlurScale"), 0.4f);
  EXPECT_FLOAT_EQ(material->GetFloat("_RedBlueScale"), 0.5f);
  EXPECT_FALSE(update->ResverColor);  // only 1 reads as on
  EXPECT_TRUE(update->ResverTex);
  EXPECT_FLOAT_EQ(update->FlashScale, 0.2f);
  EXPECT_FLOAT_EQ(update->FlashRange, 0.8f);

  material->SetInt("_SelectFlash", 0);
  update->ResverColor = true;
  update->FlashScale = 0.35f;
  Step();
  EXPECT_EQ(material->GetInt("_ResverColor"), 1);
  EXPECT_EQ(material->GetInt("_ResverTex"), 1);
  EXPECT_FLOAT_EQ(material->GetFloat("_FlashScale"), 0.35f);
}

}  // namespace
