// The show screen grab: the queue the active panel grabs at, where the grab pass runs
// in the camera's frame, the copy and what is drawn after it, splitting the pipeline's
// transparent draw and, where that can't be done, deferring the grab renderers, and
// everything given back at the camera's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/scene_object.h"
#include "engine/render/components.h"
#include "engine/render/forward_renderer.h"
#include "engine/render/graphics.h"
#include "engine/render/pipeline_internals.h"
#include "render/frame_fixture.h"
#include "render/show/show_effect.h"

namespace {

using engine::CommandKind;
using engine::FilteringSettings;
using engine::FrameRecord;
using engine::Graphics;
using engine::Ref;
using engine::Renderer;
using krodu::ShowEffect;
using render_testing::Strings;

const std::string kGrab = "ShowEffect.GrabPass";
const std::string kPost = "ShowEffect.PostPass";

class ShowGrab : public render_testing::FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    // Pass 0 answers the pipeline's draws; the grab renderers' own draw takes "Forward".
    MakeShader("Test/Glass", {"SRPDefaultUnlit", "Forward"});
    glass_ = MakeRenderer("Glass", MaterialOf("Test/Glass", 3000), 4);
    below_ = MakeRenderer("Below", MaterialOf("Test/Lit", 2600), 6);
    above_ = MakeRenderer("Above", MaterialOf("Test/Lit", 3100), 7);
    panel_->GrabRenderers = {glass_};
  }
  void TearDown() override {
    engine::RenderPipelineInternals::hideMembers = false;
    ShowEffect::GrabPass::FindMembers();
    FrameTest::TearDown();
  }

  // The camera's records of one kind in a pass event, in order.
  static std::vector<const FrameRecord*> Records(const Ref<engine::Camera>& camera,
                                                 CommandKind kind, int event) {
    return Graphics::log().Select([&](const FrameRecord& r) {
      return r.camera == camera && r.command.kind == kind && r.passEvent == event;
    });
  }
  static std::vector<Ref<Renderer>> Drawn(const FrameRecord* r) {
    return r ? r->drawn : std::vector<Ref<Renderer>>{};
  }
  // The filtering of the forward renderer's transparent draw as it stands.
  static FilteringSettings TransparentFiltering() {
    auto* renderer = engine::GraphicsSettings::currentRenderPipeline()->scriptableRenderer();
    auto* pass = engine::RenderPipelineInternals::FindNonPublicMember<engine::DrawObjectsPass>(
        *renderer, "m_TransparentForwardPass");
    return *engine::RenderPipelineInternals::FindNonPublicMember<FilteringSettings>(
        *pass, "m_FilteringSettings");
  }
  // Two frames: the first finds the camera drawing straight to the screen.
  void Warm() {
    Frame();
    Frame();
  }

  Ref<engine::MeshRenderer> glass_, below_, above_;
};

TEST_F(ShowGrab, GrabQueueComesFromTheFirstDrawableGrabRenderer) {
  auto none = MakeRenderer("None", nullptr, 4);
  none->sharedMaterials.clear();
  auto hidden = MakeRenderer("Hidden", MaterialOf("Test/Lit", 2000), 4);
  hidden->set_enabled(false);
  auto two = MakeRenderer("Two", MaterialOf("Test/Lit", 3000), 4);
  two->sharedMaterials.push_back(MaterialOf("Test/Lit", 3100));
  two->sharedMaterials.push_back(nullptr);
  struct Case {
    const char* name;
    std::vector<Ref<Renderer>> renderers;
    std::vector<int> queues;
    bool enable;
    int expected;
  };
  const Case cases[] = {
      {"the highest material queue", {two}, {-1}, true, 3100},
      {"no queue entries", {two}, {}, true, 3100},
      {"its own entry", {two}, {2600}, true, 2600},
      {"entry 0", {two}, {0}, true, 0},
      {"no materials", {none}, {}, true, 0},
      {"a hidden one does not decide", {hidden, two}, {100, -1}, true, 3100},
      {"a missing one does not decide", {nullptr, two}, {}, true, 3100},
      {"none drawable", {hidden}, {}, true, -1},
      {"grab off", {two}, {}, false, -1},
  };
  for (const Case& c : cases) {
    panel_->GrabRenderers = c.renderers;
    panel_->GrabQueues = c.queues;
    panel_->GrabEnable = c.enable;
    EXPECT_EQ(panel_->GrabQueue(), c.expected) << c.name;
  }
}

TEST_F(ShowGrab, UpToQueue2500TheCopyIsTakenAfterTheOpaqueObjects) {
  panel_->GrabQueues = {2500};
  Frame();
  // Straight to the screen there is nothing to copy: no grab texture this frame, and
  // the camera is asked for a colour texture from then on.
  EXPECT_EQ(Passes(showCamera_),
            (Strings{"DrawOpaqueObjects", kGrab, "DrawSkybox", "DrawTransparentObjects", kPost}));
  const int grabId = engine::PropertyToID("_GrabTexture");
  auto setsGrab = [&] {
    return Graphics::log()
        .Select([&](const FrameRecord& r) {
          return r.command.kind == CommandKind::SetGlobal && r.command.value.id == grabId;
        })
        .size();
  };
  EXPECT_EQ(setsGrab(), 0u);
  EXPECT_EQ(Passes(gameCamera_), kBloomPasses);  // not served: the feature bloom runs

  Frames(2, [&](int) {
    const auto blits = Records(showCamera_, CommandKind::Blit, 300);
    ASSERT_EQ(blits.size(), 1u);
    const Ref<engine::RenderTexture>& grab = ShowEffect::GrabTexture();
    ASSERT_TRUE(engine::IsAlive(grab));
    EXPECT_EQ(grab->name(), "ShowGrab");
    EXPECT_EQ(grab->depth(), 0);
    EXPECT_EQ(blits[0]->colorTargets[0], grab);
    EXPECT_EQ(setsGrab(), 1u);
    // Then back on the camera's colour (loaded) and depth.
    const auto targets = Records(showCamera_, CommandKind::SetRenderTarget, 300);
    ASSERT_FALSE(targets.empty());
    EXPECT_EQ(targets.back()->command.colorLoad[0], engine::RenderBufferLoadAction::Load);
    EXPECT_TRUE(targets.back()->command.hasDepth);
  });
  // The copy persists across frames at the same size.
  const Ref<engine::RenderTexture> kept = ShowEffect::GrabTexture();
  Frame();
  EXPECT_EQ(ShowEffect::GrabTexture(), kept);
  panel_->GrabQueues = {-1};
  panel_->GrabEnable = false;
  Frame();
  const Strings passes = Passes(showCamera_);
  EXPECT_EQ(std::count(passes.begin(), passes.end(), kGrab), 0);
  ShowEffect::Release();
  EXPECT_FALSE(ShowEffect::GrabTexture());
}

TEST_F(ShowGrab, ALaterQueueSplitsTheTransparentDrawAtIt) {
  panel_->GrabByQueue = true;
  Warm();
  // Below the grab queue the pipeline draws; the copy at 500 follows, then the rest.
  const auto head = Records(showCamera_, CommandKind::DrawRenderers, 450);
  ASSERT_EQ(head.size(), 1u);
  EXPECT_EQ(head[0]->command.filtering.renderQueueMin, 2501);
  EXPECT_EQ(head[0]->command.filtering.renderQueueMax, 2999);
  EXPECT_EQ(Drawn(head[0]), (std::vector<Ref<Renderer>>{below_}));
  const auto tail = Records(showCamera_, CommandKind::DrawRenderers, 500);
  ASSERT_EQ(tail.size(), 1u);
  EXPECT_EQ(tail[0]->command.filtering.renderQueueMin, 3000);
  EXPECT_EQ(tail[0]->command.filtering.renderQueueMax, 5000);
  EXPECT_EQ(tail[0]->command.sorting, engine::SortingCriteria::CommonTransparent);
  EXPECT_EQ(
      tail[0]->command.passTags,
      (std::vector<std::string>{"SRPDefaultUnlit", "UniversalForward", "UniversalForwardOnly"}));
  EXPECT_TRUE(tail[0]->command.stateBlock.has_value());
  EXPECT_EQ(Drawn(tail[0]).size(), 2u);
  const auto blit = Records(showCamera_, CommandKind::Blit, 500);
  ASSERT_EQ(blit.size(), 1u);
  EXPECT_LT(blit[0]->sequence, tail[0]->sequence);
  // The pipeline's draw has its filtering back for the next camera.
  const auto game = Records(gameCamera_, CommandKind::DrawRenderers, 450);
  ASSERT_EQ(game.size(), 1u);
  EXPECT_EQ(game[0]->command.filtering, FilteringSettings::Transparent());
  EXPECT_EQ(TransparentFiltering(), FilteringSettings::Transparent());
  EXPECT_FALSE(ShowEffect::Grab().isSplit());

  // At the range's lower bound the head draws nothing and the tail everything.
  panel_->GrabQueues = {2501};
  Frame();
  const auto empty = Records(showCamera_, CommandKind::DrawRenderers, 450);
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0]->command.filtering.layerMask, 0u);
  EXPECT_TRUE(Drawn(empty[0]).empty());
  const auto all = Records(showCamera_, CommandKind::DrawRenderers, 500);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]->command.filtering.renderQueueMin, 2501);
  EXPECT_EQ(Drawn(all[0]).size(), 3u);
}

TEST_F(ShowGrab, WithoutASplitTheGrabRenderersAreDrawnAfterTheCopy) {
  struct Case {
    const char* name;
    bool byQueue, hide, defer;
    int queue;
  };
  const Case cases[] = {
      {"split not asked for", false, false, true, 3000},
      {"members hidden", true, true, true, 3000},
      {"above the transparent range", true, false, true, 5001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    panel_->GrabByQueue = c.byQueue;
    panel_->GrabQueues = {c.queue};
    engine::RenderPipelineInternals::hideMembers = c.hide;
    ShowEffect::GrabPass::FindMembers();
    Warm();
    const auto pipeline = Records(showCamera_, CommandKind::DrawRenderers, 450);
    ASSERT_EQ(pipeline.size(), 1u);
    EXPECT_EQ(pipeline[0]->command.filtering, FilteringSettings::Transparent());
    const auto drawn = Drawn(pipeline[0]);
    EXPECT_EQ(drawn.size(), 2u);
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), glass_), 0);
    const auto own = Records(showCamera_, CommandKind::DrawRenderer, 500);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0]->command.renderer, glass_);
    EXPECT_EQ(own[0]->command.pass, 1);  // its "Forward" pass
    EXPECT_EQ(own[0]->buffer, "ShowEffect Grab");
    EXPECT_LT(Records(showCamera_, CommandKind::Blit, 500)[0]->sequence, own[0]->sequence);
    EXPECT_TRUE(Records(showCamera_, CommandKind::DrawRenderers, 500).empty());
    // Given back for the next camera.
    EXPECT_EQ(glass_->renderingLayerMask(), 1u);
    const auto game = Records(gameCamera_, CommandKind::DrawRenderers, 450);
    ASSERT_EQ(game.size(), 1u);
    EXPECT_EQ(game[0]->drawn.size(), 3u);
  }

  // Deferring is switched off: the grab renderers stay in the pipeline's draw.
  ShowEffect::DeferGrab = false;
  Frame();
  ShowEffect::DeferGrab = true;
  EXPECT_TRUE(Records(showCamera_, CommandKind::DrawRenderer, 500).empty());
  EXPECT_EQ(Records(showCamera_, CommandKind::DrawRenderers, 450)[0]->drawn.size(), 3u);
}

TEST_F(ShowGrab, DeferTakesOnlyDrawableRenderersAndRestoreSkipsDestroyedOnes) {
  auto off = MakeRenderer("Off", MaterialOf("Test/Glass", 3000), 4);
  off->set_forceRenderingOff(true);
  auto masked = MakeRenderer("Masked", MaterialOf("Test/Glass", 3000), 4);
  masked->set_renderingLayerMask(0);
  auto gone = MakeRenderer("Gone", MaterialOf("Test/Glass", 3000), 4);
  glass_->set_renderingLayerMask(6);
  auto& grab = ShowEffect::Grab();
  grab.Defer({glass_, off, masked, nullptr, gone});
  EXPECT_EQ(grab.deferred(), (std::vector<Ref<Renderer>>{glass_, gone}));
  EXPECT_EQ(glass_->renderingLayerMask(), 0u);
  engine::Object::DestroyImmediate(gone);
  grab.Restore();
  EXPECT_EQ(glass_->renderingLayerMask(), 6u);
  EXPECT_TRUE(grab.deferred().empty());

  // A renderer that is not the pipeline's forward renderer can't be split.
  struct Other final : engine::ScriptableRenderer {
    Other() : ScriptableRenderer(nullptr) {}
    void SetupBuiltInPasses(engine::RenderingData&) override {}
    void SetupRequestedPasses(engine::RenderingData&, engine::ScriptableRenderPassInput) override {}
  } other;
  EXPECT_FALSE(grab.Split(other, 3000));
  auto* forward = engine::GraphicsSettings::currentRenderPipeline()->scriptableRenderer();
  ASSERT_TRUE(grab.Split(*forward, 2800));
  EXPECT_EQ(TransparentFiltering().renderQueueMax, 2799);
  // Splitting again starts from the pipeline's own settings.
  ASSERT_TRUE(grab.Split(*forward, 3500));
  EXPECT_EQ(TransparentFiltering().renderQueueMin, 2501);
  EXPECT_EQ(TransparentFiltering().renderQueueMax, 3499);
  grab.Restore();
  EXPECT_EQ(TransparentFiltering(), FilteringSettings::Transparent());
}

}  // namespace
