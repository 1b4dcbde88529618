// The show post-processing's hold on the render pipeline: which cameras it takes over
// each frame, their post-processing switch during and after the frame, the post pass
// its last begin-camera handler queues, and what goes back at each camera's end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot/launch_scene.h"
#include "engine/core/load_hooks.h"
#include "engine/render/pipeline.h"
#include "render/frame_fixture.h"
#include "render/show/show_effect.h"
#include "render/show/show_screen_params.h"
#include "render/show/show_shaders.h"

namespace {

using engine::Camera;
using engine::CameraType;
using engine::GetCameraData;
using engine::Ref;
using engine::RenderPipelineManager;
using engine::ScriptableRenderContext;
using krodu::ShowEffect;
using render_testing::Strings;

const std::string kPostPass = "ShowEffect.PostPass";

Strings With(Strings passes, const std::string& last) {
  passes.push_back(last);
  return passes;
}

// A served camera's passes once the chain has asked for its colour image (from its second
// frame on: taken over, it first renders straight to its target, which the chain can't
// read): the image copied after the sky, the post pass, and the copy to the target.
Strings Served(const Strings& before = {}) {
  Strings passes{"DrawOpaqueObjects", "DrawSkybox", "CopyColor", "DrawTransparentObjects"};
  passes.insert(passes.end(), before.begin(), before.end());
  passes.push_back(kPostPass);
  passes.push_back("FinalBlit");
  return passes;
}

class ShowPostHook : public render_testing::FrameTest {
 protected:
  // Each camera's post-processing switch as its begin-camera handlers see it.
  Strings switches_;
  void WatchSwitches() {
    RenderPipelineManager::beginCameraRendering.Add(
        [this](ScriptableRenderContext&, const Ref<Camera>& c) {
          auto data = GetCameraData(*c);
          switches_.push_back(c->name() + (data && data->renderPostProcessing ? ":on" : ":off"));
        });
  }
};

TEST_F(ShowPostHook, ServedCamerasRenderWithoutPipelinePostAndGetItBackAtTheFrameEnd) {
  WatchSwitches();
  Frames(3, [&](int frame) {
    EXPECT_EQ(switches_,
              (Strings{lightCamera_->name() + ":off", "ShowCamera:off", "GameCamera:on"}));
    switches_.clear();
    EXPECT_TRUE(GetCameraData(*showCamera_)->renderPostProcessing);
    EXPECT_EQ(Passes(showCamera_), frame == 0 ? With(kObjectPasses, kPostPass) : Served());
    // The game camera is not the panel's ShowCamera: it keeps its own post-processing.
    auto game = Passes(gameCamera_);
    EXPECT_EQ(std::count(game.begin(), game.end(), kPostPass), 0);
    EXPECT_EQ(Passes(lightCamera_), With(kObjectPasses, "DepthOnlyPass"));
  });

  // Without a ShowCamera every game camera whose post-processing is on is served.
  panel_->ShowCamera = nullptr;
  Frame();
  EXPECT_EQ(switches_,
            (Strings{lightCamera_->name() + ":off", "ShowCamera:off", "GameCamera:off"}));
  EXPECT_EQ(Passes(showCamera_), Served());
  EXPECT_EQ(Passes(gameCamera_), Served());
  EXPECT_TRUE(GetCameraData(*gameCamera_)->renderPostProcessing);
}

TEST_F(ShowPostHook, AShowCameraWithPostOffIsServedAndLeftOff) {
  GetCameraData(*showCamera_)->renderPostProcessing = false;
  Frame();
  EXPECT_EQ(Passes(showCamera_), With(kObjectPasses, kPostPass));
  EXPECT_FALSE(GetCameraData(*showCamera_)->renderPostProcessing);
}

TEST_F(ShowPostHook, QualifiesByShowCameraElseByGameCameraWithPostOn) {
  struct Case {
    const char* name;
    CameraType type;
    bool withData, post, isShowCamera, served;
  };
  const Case cases[] = {
      {"game with post", CameraType::Game, true, true, false, true},
      {"game, post off", CameraType::Game, true, false, false, false},
      {"game without data", CameraType::Game, false, false, false, false},
      {"scene view", CameraType::SceneView, true, true, false, false},
      {"preview", CameraType::Preview, true, true, false, false},
      {"reflection", CameraType::Reflection, true, true, false, false},
      {"show camera, post off", CameraType::Game, true, false, true, true},
      {"show camera, scene view", CameraType::SceneView, false, false, true, true},
  };
  for (const Case& c : cases) {
    auto camera = MakeCamera(c.name, 5, c.withData, c.post);
    camera->cameraType = c.type;
    panel_->ShowCamera = c.isShowCamera ? camera : nullptr;
    Ref<engine::UniversalCameraData> data;
    EXPECT_EQ(ShowEffect::Qualifies(*panel_, camera, data), c.served) << c.name;
    EXPECT_EQ(data, GetCameraData(*camera)) << c.name;
    // With a ShowCamera set, no other camera is served.
    if (c.isShowCamera) {
      EXPECT_FALSE(ShowEffect::Qualifies(*panel_, gameCamera_, data));
    }
    camera->set_enabled(false);
  }
  // A destroyed ShowCamera counts as unset.
  auto gone = MakeCamera("gone", 5, true, false);
  panel_->ShowCamera = gone;
  engine::Object::DestroyImmediate(gone);
  Ref<engine::UniversalCameraData> data;
  EXPECT_TRUE(ShowEffect::Qualifies(*panel_, gameCamera_, data));
}

TEST_F(ShowPostHook, ItsBeginCameraHandlerRunsLastAndIsSubscribedOnce) {
  // A handler subscribed after the hook still queues ahead of the post pass at 550.
  struct Probe final : engine::ScriptableRenderPass {
    Probe() : ScriptableRenderPass("Probe") { renderPassEvent = 550; }
    void Execute(ScriptableRenderContext&, engine::RenderingData&) override {}
  } probe;
  RenderPipelineManager::beginCameraRendering.Add(
      [&](ScriptableRenderContext&, const Ref<Camera>& c) {
        GetCameraData(*c)->scriptableRenderer()->EnqueuePass(&probe);
      });
  const std::size_t before = RenderPipelineManager::beginCameraRendering.size();
  Frames(2, [&](int frame) {
    EXPECT_EQ(Passes(showCamera_),
              frame == 0 ? With(With(kObjectPasses, "Probe"), kPostPass) : Served({"Probe"}));
    EXPECT_EQ(RenderPipelineManager::beginCameraRendering.size(), before + 1);
  });

  // No active panel: the next frame begin unhooks it and takes nothing over.
  panel_->set_enabled(false);
  WatchSwitches();
  Frame();
  EXPECT_EQ(RenderPipelineManager::beginCameraRendering.size(), before + 1);  // the watcher
  EXPECT_EQ(switches_[1], "ShowCamera:on");
  EXPECT_EQ(Passes(showCamera_),
            (Strings{"DrawOpaqueObjects", "DrawSkybox", "DrawTransparentObjects", "Probe",
                     "CustomProceesingTY", "FinalBlit"}));

  // Installing again leaves one subscription of each handler.
  const std::size_t frames = RenderPipelineManager::beginFrameRendering.size();
  ShowEffect::Install();
  ShowEffect::Install();
  EXPECT_EQ(RenderPipelineManager::beginFrameRendering.size(), frames);
  EXPECT_EQ(RenderPipelineManager::endFrameRendering.size(), 1u);
  EXPECT_EQ(RenderPipelineManager::endCameraRendering.size(), 1u);
}

TEST_F(ShowPostHook, WithoutAUsableUberShaderNothingIsTakenOver) {
  WatchSwitches();
  for (bool unsupported : {true, false}) {
    if (unsupported)
      engine::Shader::Find("Hidden/Show/Uber")->isSupported = false;
    else
      engine::Shader::Unregister("Hidden/Show/Uber");
    ShowEffect::Release();  // forgets the material and the shader found
    switches_.clear();
    Frame();
    EXPECT_EQ(switches_[1], "ShowCamera:on") << unsupported;
    EXPECT_EQ(Passes(showCamera_), kBloomPasses) << unsupported;
  }
}

TEST_F(ShowPostHook, PostPassAsksForDepthOnlyWhenTheChainNeedsItAndTheCameraDoesNot) {
  const Strings withDepthCopy = {"DrawOpaqueObjects",      "CopyDepth", "DrawSkybox", "CopyColor",
                                 "DrawTransparentObjects", kPostPass,   "FinalBlit"};
  Frame();
  EXPECT_EQ(Passes(showCamera_), With(kObjectPasses, kPostPass));
  for (bool* flag : {&panel_->DofEnable, &panel_->GlitchEnable, &panel_->LightShaftEnable,
                     &panel_->LensFlareEnable}) {
    *flag = true;
    EXPECT_TRUE(ShowEffect::NeedsDepth(*panel_));
    Frame();
    EXPECT_EQ(Passes(showCamera_), withDepthCopy);
    *flag = false;
  }
  EXPECT_FALSE(ShowEffect::NeedsDepth(*panel_));
}

TEST_F(ShowPostHook, TemporariesBorrowedDuringAnyCameraGoBackAtItsEnd) {
  std::vector<Ref<engine::RenderTexture>> borrowed;
  RenderPipelineManager::beginCameraRendering.Add(
      [&](ScriptableRenderContext&, const Ref<Camera>&) {
        borrowed.push_back(ShowEffect::Ldr(64, 32));
      });
  Frames(2, [&](int) {
    ASSERT_EQ(borrowed.size(), 3u);
    for (const auto& t : borrowed) EXPECT_FALSE(t->isTemporary());
    borrowed.clear();
  });
}

TEST_F(ShowPostHook, DisablingTheActivePanelMidFrameGivesTheSwitchesBack) {
  RenderPipelineManager::beginCameraRendering.Add(
      [&](ScriptableRenderContext&, const Ref<Camera>& c) {
        if (c == lightCamera_) panel_->set_enabled(false);
      });
  WatchSwitches();
  Frame();
  EXPECT_EQ(switches_[1], "ShowCamera:on");
  EXPECT_EQ(Passes(showCamera_), kBloomPasses);
}

TEST_F(ShowPostHook, TheLaunchRegistrationInstallsTheHookBeforeTheFirstScene) {
  engine::RenderPipeline::Reset();
  krodu::RegisterLaunchScene();
  engine::LoadHooks::Run(engine::LoadStage::BeforeSceneLoad);
  engine::LoadHooks::Run(engine::LoadStage::BeforeSceneLoad);
  // Once each, however often the hooks run: the show post's frame and camera-end
  // handlers, and the screen parameters' camera begin and end.
  EXPECT_EQ(RenderPipelineManager::beginFrameRendering.size(), 1u);
  EXPECT_EQ(RenderPipelineManager::endFrameRendering.size(), 1u);
  EXPECT_EQ(RenderPipelineManager::endCameraRendering.size(), 2u);
  EXPECT_EQ(RenderPipelineManager::beginCameraRendering.size(), 1u);
  EXPECT_TRUE(krodu::ShowScreenParams::s_Hooked);
}

}  // namespace
