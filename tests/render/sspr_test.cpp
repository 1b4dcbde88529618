// Screen-space planar reflection: the per-tier values and sizes, the setting's frame
// preparation (device and tier rules, depth texture, MSAA of the base camera, plane
// keyword), and over rendered frames the compute pass: its temporaries, kernels,
// thread groups and bindings, and the published reflection texture.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/scene_object.h"
#include "engine/core/screen.h"
#include "engine/core/transform.h"
#include "engine/render/compute.h"
#include "engine/render/device.h"
#include "engine/render/graphics.h"
#include "engine/render/pipeline_asset.h"
#include "engine/render/pipeline_data.h"
#include "render/features/sspr_pass.h"
#include "render/features/sspr_setting.h"
#include "render/frame_fixture.h"
#include "support/player_fixture.h"

namespace {

using engine::Camera;
using engine::CommandKind;
using engine::FrameRecord;
using engine::Graphics;
using engine::PropertyToID;
using engine::Ref;
using engine::RenderTexture;
using engine::RenderTextureFormat;
using krodu::SSPRPass;
using krodu::SSPRSetting;
using render_testing::Strings;
using Scale = SSPRSetting::ResolutionScale;

// Replaces the process-wide current pipeline with an asset that carries only a name, which is
// enough because the tier is chosen by name. Call it before making the pass or waking the setting
// under test.
void UsePipeline(const std::string& name) {
  engine::GraphicsSettings::set_currentRenderPipeline(
      std::make_shared<engine::RenderPipelineAsset>(name));
}

// Every tier's value distinct, so that a lookup reading the wrong field shows.
void DistinctTierValues(SSPRSetting& s) {
  // The switches alternate from tier to tier: reflection is off, on, off for high, middle and low,
  // and HDR is off, on, off, on from the top tier down. A lookup that slips to the neighbouring
  // tier therefore returns the opposite answer.
  s.HighReflect = false;
  s.MiddleReflect = true;
  s.LowReflect = false;
  s.RTHDR = false;
  s.HighHDR = true;
  s.MiddleHDR = false;
  s.LowHDR = true;
  // These numbers differ within each group (divisors 1.5, 2, 3, 4 and blurs 0.5, 1, 2, 3) and are
  // exact in binary, so the test can compare floats with plain equality.
  s.MainResoultion = 1.5f;
  s.ScaleResolutionHigh = 2;
  s.ScaleResolutionMid = 3;
  s.ScaleResolutionLow = 4;
  s.BlurSize = 0.5f;
  s.HighBlurSize = 1;
  s.MiddleBlurSize = 2;
  s.LowBlurSize = 3;
}

class SSPRValues : public testing_support::PlayerTest {};

TEST_F(SSPRValues, TierLookupsReadTheirOwnTiersFieldAndNoTierHasFixedAnswers) {
  // The component needs no camera and no frame here, since the lookups work from its fields and
  // the name they are given.
  auto s = engine::SceneObject::Create("Eye")->AddComponent<SSPRSetting>();
  DistinctTierValues(*s);
  struct Row {
    std::string name;
    bool reflect, hdr;
    float scale, blur;
  };
  // The six tier names share four sets of fields: VeryHigh answers like Ultra and VeryLow like
  // Low. A name outside the tiers gets no reflection, HDR on, divisor 1 and blur 0, none of which
  // follows the fields set above.
  const std::vector<Row> rows = {
      {"Ultra_PipelineAsset", true, false, 1.5f, 0.5f},
      {"VeryHigh_PipelineAsset", true, false, 1.5f, 0.5f},
      {"High_PipelineAsset", false, true, 2, 1},
      {"Medium_PipelineAsset", true, false, 3, 2},
      {"Low_PipelineAsset", false, true, 4, 3},
      {"VeryLow_PipelineAsset", false, true, 4, 3},
      {"Custom", false, true, 1, 0},
      {"", false, true, 1, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(s->ShouldEnableReflection(r.name), r.reflect);
    EXPECT_EQ(s->GetHDR(r.name), r.hdr);
    EXPECT_EQ(s->ScaleResoultion(r.name), r.scale);
    EXPECT_EQ(s->GetBlurSize(r.name), r.blur);
  }
  EXPECT_EQ(SSPRSetting::GetScaleValue(Scale::Full), 1.0f);
  EXPECT_EQ(SSPRSetting::GetScaleValue(Scale::TwoThirds), 0.6666667f);
  EXPECT_EQ(SSPRSetting::GetScaleValue(Scale::Half), 0.5f);
  EXPECT_EQ(SSPRSetting::GetScaleValue(Scale::OneThird), 0.33333334f);
  // A value outside the enum falls back to full resolution instead of to zero, which would
  // otherwise give an empty texture.
  EXPECT_EQ(SSPRSetting::GetScaleValue(static_cast<Scale>(9)), 1.0f);
}

TEST_F(SSPRValues, ReflectionSizesAreWholeThreadGroupsOfTheScreenInSinglePrecision) {
  struct Row {
    std::string pipeline;
    Scale scale;
    float highDivisor;
    int screenW, screenH;
    int width, height;
  };
  // The height comes first: screen height times scale over divisor, rounded up to a multiple of 8.
  // The width is then that rounded height times the screen's aspect, rounded up again. At 1920 x
  // 1080 and one half, 540 becomes 544, and 544 * 1920 / 1080 = 967.1 becomes 968, not the 960
  // that halving the width would give. For 1125 x 2436, 1218 becomes 1224 and 565.3 becomes 568.
  const std::vector<Row> rows = {
      // 2/3 of 1080 is 720.0000214 in double precision, which would round up to 728.
      {"High_PipelineAsset", Scale::TwoThirds, 1, 1920, 1080, 1280, 720},
      {"High_PipelineAsset", Scale::Half, 1, 1920, 1080, 968, 544},
      {"High_PipelineAsset", Scale::OneThird, 1, 1920, 1080, 640, 360},
      // 540 high, rounded up to a multiple of 8.
      {"High_PipelineAsset", Scale::Full, 2, 1920, 1080, 968, 544},
      // No tier: divisor 1 whatever the tier fields say.
      {"Custom", Scale::Full, 2, 1000, 500, 1008, 504},
      {"High_PipelineAsset", Scale::Half, 1, 1125, 2436, 568, 1224},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.pipeline + " " + std::to_string(r.screenW) + "x" + std::to_string(r.screenH) +
                 " scale " + std::to_string(static_cast<int>(r.scale)));
    UsePipeline(r.pipeline);
    engine::Screen::SetResolution(r.screenW, r.screenH);
    // A new setting for each row keeps one row's scale and divisor from leaking into the next.
    auto s = engine::SceneObject::Create("Eye")->AddComponent<SSPRSetting>();
    s->_resolutionScale = r.scale;
    s->ScaleResolutionHigh = r.highDivisor;
    SSPRPass pass;  // reads the pipeline's name when made
    pass.sSPRSetting = s;
    EXPECT_EQ(pass.pipelineName, r.pipeline);
    EXPECT_EQ(pass.GetRTWidth(), r.width);
    EXPECT_EQ(pass.GetRTHeight(), r.height);
    // Whole groups matter because the dispatch counts are the size over the group size; a
    // remainder would leave a strip of the texture that no group covers.
    EXPECT_EQ(pass.GetRTWidth() % SSPRPass::SHADER_NUMTHREAD_X, 0);
    EXPECT_EQ(pass.renderPassEvent, 500);
  }
}

// --- the setting's frames ---

class SSPRSettingFrames : public testing_support::PlayerTest {
 protected:
  // The plane sits at height 2 so that a height read from it cannot be confused with a default of
  // zero. Its material is kept as well, because the tests look for the keyword on that shared
  // material.
  void SetUp() override {
    PlayerTest::SetUp();
    UsePipeline("High_PipelineAsset");
    planeMaterial_ = std::make_shared<engine::Material>("Test/Plane");
    auto plane = engine::SceneObject::Create("Water");
    plane->transform()->set_position({0, 2, 0});
    plane_ = plane->AddComponent<engine::MeshRenderer>();
    plane_->set_sharedMaterial(planeMaterial_);
  }

  // The setting on a camera object, built inactive so that its fields are set before it
  // wakes.
  Ref<SSPRSetting> MakeSetting(const std::string& name, bool msaaRest) {
    // Activation comes last because waking is what fills in MainCamera and the pipeline name. The
    // camera is added before the setting so that it is there to be found.
    auto object = engine::SceneObject::Create(name);
    object->SetActive(false);
    auto camera = object->AddComponent<Camera>();
    auto setting = object->AddComponent<SSPRSetting>();
    setting->_targetPlaneRendererer = plane_;
    setting->MSAARest = msaaRest;
    setting->AddPlaneHeight = 0.5f;
    object->SetActive(true);
    return setting;
  }

  // Shared by every setting a test makes, so two settings in one test switch the keyword on the
  // same material.
  Ref<engine::MeshRenderer> plane_;
  Ref<engine::Material> planeMaterial_;
};

TEST_F(SSPRSettingFrames, AnAllowedTierPreparesTheCameraAndTheDisableRestoresIt) {
  auto setting = MakeSetting("Eye", true);
  Ref<Camera> camera = setting->MainCamera;
  ASSERT_TRUE(camera);
  EXPECT_EQ(setting->pipelineName, "High_PipelineAsset");
  auto data = engine::GetOrAddCameraData(*camera);
  // Starts out true so that the check after the step proves the setting clears the request, not
  // merely that it was never made.
  data->requiresColorTexture = true;

  Step();
  EXPECT_TRUE(setting->enableSSPR);
  EXPECT_TRUE(setting->enabled());
  // The plane's height 2 plus the AddPlaneHeight of 0.5 given in MakeSetting.
  EXPECT_EQ(setting->PlaneHeight, 2.5f);
  EXPECT_TRUE(data->requiresDepthTexture);
  EXPECT_FALSE(data->requiresColorTexture);
  EXPECT_EQ(setting->mat, planeMaterial_);
  EXPECT_TRUE(planeMaterial_->IsKeywordEnabled("_SSPR_ON"));
  EXPECT_EQ(setting->baseCamera, camera);
  // The camera is not an overlay, so it is its own base camera and loses MSAA itself.
  EXPECT_FALSE(camera->allowMSAA);
  EXPECT_TRUE(setting->wasSet);

  // The plane moves: the height follows; the MSAA switch is remembered only once.
  plane_->transform()->set_position({0, -1, 0});
  Step();
  EXPECT_EQ(setting->PlaneHeight, -0.5f);
  EXPECT_TRUE(setting->wasSet);

  setting->set_enabled(false);
  // What comes back is the value from before the first step. Had the second step recorded the
  // switch again, it would have stored the false set by the first one, and MSAA would stay off
  // here.
  EXPECT_TRUE(camera->allowMSAA);
  EXPECT_FALSE(setting->baseCamera);
  EXPECT_FALSE(planeMaterial_->IsKeywordEnabled("_SSPR_ON"));
}

TEST_F(SSPRSettingFrames, AnOverlayCameraSwitchesOffTheMSAAOfTheBaseCameraWhoseStackHoldsIt) {
  // The base camera carries no setting of its own, so any change to its MSAA must come from the
  // overlay's setting.
  auto base = engine::SceneObject::Create("Base")->AddComponent<Camera>();
  auto lonely = MakeSetting("Lonely", true);
  auto setting = MakeSetting("Overlay", true);
  for (const auto& s : {lonely, setting})
    engine::GetOrAddCameraData(*s->MainCamera)->renderType = engine::CameraRenderType::Overlay;
  // The stack and the overlay types are set after the settings woke, so the base camera has to be
  // looked up during the step and not on waking.
  engine::GetOrAddCameraData(*base)->cameraStack = {setting->MainCamera};

  Step();
  EXPECT_EQ(setting->baseCamera, base);
  EXPECT_FALSE(base->allowMSAA);
  // The overlay's own switch is left alone; only the camera that owns the stack is changed.
  EXPECT_TRUE(setting->MainCamera->allowMSAA);
  // An overlay camera in no stack still reflects, without any MSAA change.
  EXPECT_TRUE(lonely->enableSSPR);
  EXPECT_FALSE(lonely->baseCamera);
  EXPECT_TRUE(lonely->MainCamera->allowMSAA);

  // Deactivating the whole object must undo the MSAA change just as disabling the component does
  // in the test above.
  setting->sceneObject()->SetActive(false);
  EXPECT_TRUE(base->allowMSAA);
}

TEST_F(SSPRSettingFrames, ADeviceOrTierThatRulesItOutDisablesTheComponentForGood) {
  struct Row {
    std::string what;
    std::string pipeline;
    engine::GraphicsDeviceType device;
    bool intFormat;
  };
  // Each row fails for one reason. The Ultra rows use a tier that does reflect, so only the device
  // or the format can rule them out, while the first two rows have an accepted device and fail on
  // the tier.
  const std::vector<Row> rows = {
      {"high tier without its switch", "High_PipelineAsset", engine::GraphicsDeviceType::Vulkan,
       true},
      {"no tier", "Custom", engine::GraphicsDeviceType::Vulkan, true},
      {"Metal", "Ultra_PipelineAsset", engine::GraphicsDeviceType::Metal, true},
      {"OpenGL ES", "Ultra_PipelineAsset", engine::GraphicsDeviceType::OpenGLES3, true},
      {"no integer format", "Ultra_PipelineAsset", engine::GraphicsDeviceType::Direct3D11, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    UsePipeline(r.pipeline);
    // Capabilities are global, so they are reset before each row; otherwise the device type or the
    // unsupported format of one row would decide the next.
    engine::Device::ResetCapabilities();
    engine::Device::caps().deviceType = r.device;
    if (!r.intFormat) engine::Device::caps().unsupportedFormats = {RenderTextureFormat::RInt};
    auto object = engine::SceneObject::Create("Eye");
    object->SetActive(false);
    object->AddComponent<Camera>();
    auto setting = object->AddComponent<SSPRSetting>();
    setting->_targetPlaneRendererer = plane_;
    // Set for every row but only the High row depends on it, as Ultra does not read this switch.
    setting->HighReflect = false;
    setting->enableSSPR = true;  // stale from an earlier frame
    object->SetActive(true);
    // Switched on by hand after the object woke, so the step has a keyword to clear and its
    // absence afterwards means something.
    planeMaterial_->EnableKeyword("_SSPR_ON");

    Step();
    EXPECT_FALSE(setting->enabled());
    EXPECT_FALSE(setting->enableSSPR);
    EXPECT_EQ(setting->mat, planeMaterial_);
    EXPECT_FALSE(planeMaterial_->IsKeywordEnabled("_SSPR_ON"));
    // A second step shows that nothing switches the component back on once it has ruled itself
    // out.
    Step();
    EXPECT_FALSE(setting->enabled());
    // Removed at once so that no setting from an earlier row is left to act on the plane's shared
    // material.
    engine::Object::DestroyImmediate(engine::RefOf(object.get()));
  }
  // The static device check on its own, with no tier involved: these three device types pass with
  // the default capabilities.
  for (auto device : {engine::GraphicsDeviceType::Direct3D11,
                      engine::GraphicsDeviceType::Direct3D12, engine::GraphicsDeviceType::Vulkan}) {
    engine::Device::ResetCapabilities();
    engine::Device::caps().deviceType = device;
    EXPECT_TRUE(SSPRSetting::ShouldSSPR()) << static_cast<int>(device);
  }
}

TEST_F(SSPRSettingFrames, WithoutAPlaneNothingChanges) {
  auto setting = MakeSetting("Eye", true);
  // The plane is dropped after waking, so the step runs on an enabled setting that has nothing to
  // reflect in. It leaves all its state untouched: no material is picked up, MSAA stays on, and
  // enableSSPR is neither set nor cleared.
  setting->_targetPlaneRendererer = nullptr;
  setting->enableSSPR = true;
  Step();
  EXPECT_TRUE(setting->enabled());
  EXPECT_TRUE(setting->enableSSPR);  // stale, as it was
  EXPECT_FALSE(setting->mat);
  EXPECT_TRUE(setting->MainCamera->allowMSAA);
}

// --- the pass over rendered frames ---

class SSPRFrames : public render_testing::FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    // A stand-alone shader object whose kernels are just names. A kernel's position in this list
    // is its index, which KernelOf relies on, and "FillHoles" is last so that a test can remove it
    // with pop_back.
    cs_ = std::make_shared<engine::ComputeShader>();
    cs_->set_name("SSPR");
    for (const char* k :
         {"NonMobilePathClear", "NonMobilePathRenderHashRT", "NonMobilePathResolveColorRT",
          "HorBlurColor", "VerBlurColor", "FillHoles"})
      cs_->kernels.push_back({k});
    auto plane = engine::SceneObject::Create("Water");
    plane->transform()->set_position({0, -1, 0});
    auto renderer = plane->AddComponent<engine::MeshRenderer>();
    renderer->set_sharedMaterial(MaterialOf("Test/Lit"));

    auto object = gameCamera_->sceneObject();
    // The game camera already exists and is active, so its object is switched off while the
    // setting is added and filled in, then on again to wake it with the fields in place.
    object->SetActive(false);
    setting_ = object->AddComponent<SSPRSetting>();
    setting_->_targetPlaneRendererer = renderer;
    setting_->cs = cs_;
    setting_->_resolutionScale = Scale::Half;
    object->SetActive(true);
  }

  // Collects the compute dispatches in the order they were recorded. The pointers refer to entries
  // held by the log and are not copies, so fetch them again after each frame.
  std::vector<const FrameRecord*> Dispatches() const {
    std::vector<const FrameRecord*> out;
    for (const auto& r : Graphics::log().records())
      if (r.command.kind == CommandKind::DispatchCompute) out.push_back(&r);
    return out;
  }
  // Turns the recorded kernel index back into its name. It reads the current list, so change the
  // kernels only before the frame whose records are looked up.
  std::string KernelOf(const FrameRecord& r) const {
    return cs_->kernels[static_cast<std::size_t>(r.command.kernel)].name;
  }
  // Finds the first request for a temporary with this name, or null if there was none; the tests
  // also use the null to show that a texture was not asked for.
  const FrameRecord* Temporary(int nameId) const {
    for (const auto& r : Graphics::log().records())
      if (r.command.kind == CommandKind::GetTemporaryRT && r.command.nameId == nameId) return &r;
    return nullptr;
  }

  Ref<engine::ComputeShader> cs_;
  Ref<SSPRSetting> setting_;
};

TEST_F(SSPRFrames, TheGameCameraGetsTheKernelsAfterItsTransparentObjects) {
  // 640 x 360 at one half: 184 high, 328 wide; 41 x 23 groups, hole filling 21 x 12.
  setting_->TintColor = {0.5f, 0.25f, 1, 0.75f};
  Frames(2, [&](int) {
    // The setting asked for the depth texture, which the kernels read.
    EXPECT_EQ(Passes(gameCamera_),
              (Strings{"DrawOpaqueObjects", "CopyDepth", "DrawSkybox", "DrawTransparentObjects",
                       "SSPRPass", "CustomProceesingTY", "FinalBlit"}));
    auto dispatches = Dispatches();
    Strings kernels;
    for (const auto* d : dispatches) kernels.push_back(KernelOf(*d));
    ASSERT_EQ(kernels, (Strings{"NonMobilePathClear", "NonMobilePathRenderHashRT",
                                "NonMobilePathResolveColorRT", "FillHoles"}));
    for (const auto* d : dispatches) {
      SCOPED_TRACE(KernelOf(*d));
      EXPECT_EQ(d->camera, gameCamera_);
      EXPECT_EQ(d->passEvent, 500);
      EXPECT_EQ(d->buffer, "SSPR");
      const bool fill = KernelOf(*d) == "FillHoles";
      // Groups of 8 x 8 cover 328 x 184 in 41 x 23. Hole filling takes half as many each way,
      // rounded up: 20.5 becomes 21 and 11.5 becomes 12.
      EXPECT_EQ(d->command.groups[0], fill ? 21 : 41);
      EXPECT_EQ(d->command.groups[1], fill ? 12 : 23);
      EXPECT_EQ(d->command.groups[2], 1);
    }

    const FrameRecord* color = Temporary(SSPRPass::_SSPR_ColorRT_pid);
    const FrameRecord* packed = Temporary(SSPRPass::_SSPR_PackedDataRT_pid);
    ASSERT_TRUE(color && packed);
    // The blur size is 0 here, so neither the copy texture nor the blur kernels are used.
    EXPECT_FALSE(Temporary(SSPRPass::_CopyBlur_pid));
    const auto& cd = color->command.descriptor;
    EXPECT_EQ(cd.width, 328);
    EXPECT_EQ(cd.height, 184);
    EXPECT_EQ(cd.colorFormat, RenderTextureFormat::ARGBHalf);
    EXPECT_TRUE(cd.enableRandomWrite);
    EXPECT_FALSE(cd.sRGB);
    EXPECT_EQ(cd.depthBufferBits, 0);
    // Comparing against a copy of the colour descriptor with just the format changed checks all
    // the other fields at once: both textures must match texel for texel.
    auto packedDescriptor = cd;
    packedDescriptor.colorFormat = RenderTextureFormat::RInt;
    EXPECT_EQ(packed->command.descriptor, packedDescriptor);

    // Bindings as the kernels saw them.
    const Ref<engine::Texture> colorRT = color->textures.at(0);
    const Ref<engine::Texture> packedRT = packed->textures.at(0);
    const auto& clear = dispatches[0]->materialState;
    EXPECT_EQ(clear.GetTexture(PropertyToID("HashRT")), packedRT);
    EXPECT_EQ(clear.GetTexture(PropertyToID("ColorRT")), colorRT);
    EXPECT_TRUE(dispatches[1]->materialState.GetTexture(PropertyToID("_CameraDepth")));
    EXPECT_TRUE(dispatches[2]->materialState.GetTexture(PropertyToID("_CameraTexture")));
    // The resolve kernel writes the reflection while it samples the camera's picture, so the two
    // must be different textures.
    EXPECT_NE(dispatches[2]->materialState.GetTexture(PropertyToID("_CameraTexture")), colorRT);
    EXPECT_EQ(dispatches[3]->materialState.GetTexture(PropertyToID("PackedDataRT")), packedRT);
    EXPECT_EQ(clear.GetVector(PropertyToID("_RTSize")), (engine::Vector4{328, 184, 0, 0}));
    // The plane stands at -1 and the setting adds its small height offset, which this fixture
    // leaves at 0.01.
    EXPECT_EQ(clear.GetFloat(PropertyToID("_HorizontalPlaneHeightWS")), -1 + 0.01f);
    EXPECT_EQ(clear.GetFloat(PropertyToID("_FadeOutScreenBorderWidthVerticle")), 0.25f);
    EXPECT_EQ(clear.GetFloat(PropertyToID("_FadeOutScreenBorderWidthHorizontal")), 0.35f);
    EXPECT_EQ(clear.GetFloat(PropertyToID("_ScreenLRStretchIntensity")), 4.0f);
    EXPECT_EQ(clear.GetFloat(PropertyToID("_ScreenLRStretchThreshold")), 0.7f);
    EXPECT_EQ(clear.GetFloat(PropertyToID("_BlurSize")), 0.0f);
    EXPECT_EQ(clear.GetVector(PropertyToID("_FinalTintColor")),
              (engine::Vector4{0.5f, 0.25f, 1, 0.75f}));
    EXPECT_EQ(clear.GetVector(PropertyToID("_CameraDirection")), (engine::Vector4{0, 0, 1, 0}));
    // Published globally, so that materials drawn outside the compute pass can sample the
    // reflection by name.
    EXPECT_EQ(Graphics::globals().sheet().GetTexture(PropertyToID("_SSRPRelfect")), colorRT);
  });
}

TEST_F(SSPRFrames, TheViewProjectionTakesTheDevicesDepthAndTextureConventions) {
  // The camera at the origin looking along +z: reversed depth puts the near plane at 1
  // and the far plane at 0, and rendering into a texture flips y.
  gameCamera_->nearClipPlane = 0.5f;
  gameCamera_->farClipPlane = 100;
  Frame();
  auto dispatches = Dispatches();
  ASSERT_FALSE(dispatches.empty());
  const engine::Matrix4x4 vp = dispatches[0]->materialState.GetMatrix(PropertyToID("_VPMatrix"));
  // Projects a world point and divides by w, giving normalised device coordinates to compare with
  // the expected edges of the view.
  auto clip = [&](engine::Vector3 p) {
    const engine::Vector4 c = vp * engine::Vector4{p.x, p.y, p.z, 1};
    return engine::Vector3{c.x / c.w, c.y / c.w, c.z / c.w};
  };
  EXPECT_NEAR(clip({0, 0, 0.5f}).z, 1, 1e-5);
  EXPECT_NEAR(clip({0, 0, 100}).z, 0, 1e-5);
  // Half the height of the view at distance 10: tan(30 degrees) * 10 is about 5.77. A point that
  // far up lies on the top edge, which the flip moves to y = -1; times the aspect 640 / 360 it
  // lies on the right edge, x = 1.
  const float halfHeight = std::tan(30 * 3.14159265f / 180) * 10;  // 60 degrees vertical
  EXPECT_NEAR(clip({0, halfHeight, 10}).y, -1, 1e-4);
  EXPECT_NEAR(clip({halfHeight * 640 / 360, 0, 10}).x, 1, 1e-4);
}

TEST_F(SSPRFrames, BlurRunsBetweenResolveAndHoleFillingThroughItsOwnCopy) {
  // A blur size above zero is what brings in the two blur kernels and the copy texture.
  setting_->HighBlurSize = 2;
  setting_->ApplyFillHoleFix = false;
  Frames(2, [&](int) {
    auto dispatches = Dispatches();
    Strings kernels;
    for (const auto* d : dispatches) kernels.push_back(KernelOf(*d));
    ASSERT_EQ(kernels, (Strings{"NonMobilePathClear", "NonMobilePathRenderHashRT",
                                "NonMobilePathResolveColorRT", "HorBlurColor", "VerBlurColor"}));
    const FrameRecord* color = Temporary(SSPRPass::_SSPR_ColorRT_pid);
    const FrameRecord* copy = Temporary(SSPRPass::_CopyBlur_pid);
    ASSERT_TRUE(color && copy);
    EXPECT_EQ(copy->command.descriptor, color->command.descriptor);
    const auto colorRT = color->textures.at(0);
    const auto copyRT = copy->textures.at(0);
    const auto& hor = dispatches[3]->materialState;
    const auto& ver = dispatches[4]->materialState;
    // The horizontal pass reads the reflection and writes the copy, and the vertical pass reads
    // the copy and writes back. Neither reads the texture it writes, and the result ends in the
    // colour texture, the one that is published.
    EXPECT_EQ(hor.GetTexture(PropertyToID("_CameraTexture")), colorRT);
    EXPECT_EQ(hor.GetTexture(PropertyToID("ColorRT")), copyRT);
    EXPECT_EQ(ver.GetTexture(PropertyToID("_CameraTexture")), copyRT);
    EXPECT_EQ(ver.GetTexture(PropertyToID("ColorRT")), colorRT);
    EXPECT_EQ(hor.GetFloat(PropertyToID("_BlurSize")), 2.0f);
  });
}

TEST_F(SSPRFrames, AnEightBitTargetGetsAnEightBitReflectionWhateverTheTierAsks) {
  gameCamera_->targetTexture =
      std::make_shared<RenderTexture>(640, 360, 24, RenderTextureFormat::ARGB32);
  Frame();
  const FrameRecord* color = Temporary(SSPRPass::_SSPR_ColorRT_pid);
  ASSERT_TRUE(color);
  EXPECT_EQ(color->command.descriptor.colorFormat, RenderTextureFormat::ARGB32);
  // The size is the screen's, not the target's.
  EXPECT_EQ(color->command.descriptor.width, 328);

  // Now the other way round: with no target texture, the tier's HDR switch alone brings the format
  // down to eight bits.
  setting_->HighHDR = false;
  gameCamera_->targetTexture = nullptr;
  Frame();
  color = Temporary(SSPRPass::_SSPR_ColorRT_pid);
  ASSERT_TRUE(color);
  EXPECT_EQ(color->command.descriptor.colorFormat, RenderTextureFormat::ARGB32);
}

TEST_F(SSPRFrames, NoPassForADisabledOrIdleSettingOneWithoutKernelsOrTheLightCamera) {
  // This setting has kernels and a true enableSSPR, and having no plane it keeps that flag through
  // the step. Only the kind of camera is left to keep the pass away.
  auto lightSetting = lightCamera_->sceneObject()->AddComponent<SSPRSetting>();
  lightSetting->cs = cs_;
  lightSetting->enableSSPR = true;
  auto hasPass = [&](const Ref<Camera>& c) {
    const Strings p = Passes(c);
    return std::find(p.begin(), p.end(), "SSPRPass") != p.end();
  };
  Frame();
  EXPECT_TRUE(hasPass(gameCamera_));
  EXPECT_FALSE(hasPass(lightCamera_));

  setting_->cs = nullptr;
  Frame();
  EXPECT_FALSE(hasPass(gameCamera_));
  EXPECT_TRUE(Dispatches().empty());

  setting_->cs = cs_;
  setting_->set_enabled(false);
  // Set after the disable, so the flag says yes while the component is off; the pass must heed the
  // component's state as well as the flag.
  setting_->enableSSPR = true;
  Frame();
  EXPECT_FALSE(hasPass(gameCamera_));

  // A setting whose plane is gone keeps its last answer while it stays enabled.
  setting_->set_enabled(true);
  setting_->_targetPlaneRendererer = nullptr;
  Frame();
  EXPECT_TRUE(hasPass(gameCamera_));
  // With no plane nothing sets the flag again, so clearing it by hand lasts and the pass stops.
  setting_->enableSSPR = false;
  Frame();
  EXPECT_FALSE(hasPass(gameCamera_));
  ExpectTemporariesReturned();
}

TEST_F(SSPRFrames, AMissingKernelRecordsNoHalfReflectionAndTheTemporariesStillGoBack) {
  cs_->kernels.pop_back();  // no "FillHoles"
  Frames(1, [&](int) {
    // The three main kernels are still present, yet none is dispatched: every kernel needed must
    // be found before the first dispatch is recorded. The temporaries are requested regardless, as
    // the next check shows.
    EXPECT_TRUE(Dispatches().empty());
    EXPECT_TRUE(Temporary(SSPRPass::_SSPR_ColorRT_pid));
  });
  EXPECT_TRUE(log_.Contains(engine::LogLevel::Error, "FillHoles"));
  // Without hole filling the kernel is not needed.
  setting_->ApplyFillHoleFix = false;
  // Clear, hash and resolve remain, so the shortened kernel list is enough.
  Frames(1, [&](int) { EXPECT_EQ(Dispatches().size(), 3u); });
}

}  // namespace
