// The feature bloom: its volume parameters' limits, the temporaries of its chain at the
// sizes the target and the level rule give, and the order of its draws.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/screen.h"
#include "engine/render/graphics.h"
#include "engine/render/pipeline_data.h"
#include "render/features/custom_processing_ty.h"
#include "render/frame_fixture.h"

namespace {

using engine::CommandKind;
using engine::FilterMode;
using engine::FrameRecord;
using engine::Graphics;
using engine::RenderTextureFormat;
using krodu::BloomVolumeTY;
using render_testing::Strings;

// Out-of-range values are pulled to the nearest limit, and NaN lands on the lower one: 0 for
// Intensity, 1 for BlurSize. An Intensity of 40 is kept, so it is not held to a small maximum like
// the others.
TEST(BloomVolume, ValuesAreKeptWithinTheirLimitsWhenSet) {
  BloomVolumeTY v;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    // A reference, so the loop changes v itself. Rows that share a parameter simply overwrite each
    // other in turn.
    engine::FloatParameter& parameter;
    float set;
    float kept;
  };
  const Case cases[] = {
      {"PrefilterOffs high", v.PrefilterOffs, 11, 10},
      {"PrefilterOffs low", v.PrefilterOffs, -12, -10},
      {"PrefilterOffs inside", v.PrefilterOffs, -3.5f, -3.5f},
      {"Intensity below 0", v.Intensity, -1, 0},
      {"Intensity NaN", v.Intensity, nan, 0},
      {"Intensity high", v.Intensity, 40, 40},
      {"SampleScale", v.SampleScale, 3.5f, 3},
      {"Threshold", v.Threshold, -0.1f, 0},
      {"Threshold high", v.Threshold, 2.5f, 2},
      {"MinThreshold", v.MinThreshold, -0.5f, 0},
      {"MinThresholdInsensity", v.MinThresholdInsensity, -2, 0},
      {"PostExposure", v.PostExposure, -1, 0},
      {"BlurSize low", v.BlurSize, 0.5f, 1},
      {"BlurSize high", v.BlurSize, 9, 7},
      {"BlurSize NaN", v.BlurSize, nan, 1},
  };
  for (const Case& c : cases) {
    c.parameter.set_value(c.set);
    EXPECT_EQ(c.parameter.value(), c.kept) << c.what;
    c.parameter.Override(c.set);  // an override is a set too
    EXPECT_EQ(c.parameter.value(), c.kept) << c.what;
  }
  // The integer parameter is limited in the same way, to 0 through 2.
  v.SkipBloom.set_value(3);
  EXPECT_EQ(v.SkipBloom.value(), 2);
  v.SkipBloom.set_value(-1);
  EXPECT_EQ(v.SkipBloom.value(), 0);
  // The defaults are inside their limits already.
  BloomVolumeTY fresh;
  // Read from a new object because v no longer holds its defaults.
  EXPECT_EQ(fresh.Threshold.value(), 0.53999f);
  EXPECT_EQ(fresh.BlurSize.value(), 3.5f);
  // Intensity alone decides activity: the defaults leave the effect off, and 0.01 is enough to
  // turn it on.
  EXPECT_FALSE(fresh.IsActive());
  fresh.Intensity.set_value(0.01f);
  EXPECT_TRUE(fresh.IsActive());
  EXPECT_FALSE(fresh.IsTileCompatible());
  EXPECT_EQ(fresh.displayName, "Addition-post-processing/BloomVolumeTY");
}

// The helpers reduce the graphics log to plain values. BloomRecords picks out the pass's commands,
// then Temporaries lists the images it requested and Chain the draws it made, so a test can
// compare a whole frame with one expected list.
class FeatureBloom : public render_testing::FrameTest {
 protected:
  void SetUp() override {
    // Has to come first, because it creates the camera that is switched off next.
    FrameTest::SetUp();
    // Only the game camera: the show camera is taken over and never blooms.
    showCamera_->set_enabled(false);
  }

  // The game camera's records of the bloom pass (event 550) in the last frame.
  static std::vector<const FrameRecord*> BloomRecords(const engine::Ref<engine::Camera>& camera) {
    // The result points at records owned by the log, so the tests fetch it again after each new
    // frame.
    return Graphics::log().Select([&](const FrameRecord& r) {
      return r.camera == camera && r.passEvent == 550 && r.command.kind != CommandKind::PassBegin;
    });
  }

  // The defaulted comparison covers every field, so a wrong size, format, colour space or filter
  // fails the list comparison.
  struct Temp {
    std::string name;
    int width, height;
    RenderTextureFormat format;
    bool sRGB;
    FilterMode filter;
    bool operator==(const Temp&) const = default;
  };
  // Keeps the order of the requests, which makes the order of allocation part of what is tested.
  static std::vector<Temp> Temporaries(const std::vector<const FrameRecord*>& records) {
    std::vector<Temp> out;
    for (const auto* r : records)
      if (r->command.kind == CommandKind::GetTemporaryRT) {
        const auto& d = r->command.descriptor;
        out.push_back({engine::PropertyName(r->command.nameId), d.width, d.height, d.colorFormat,
                       d.sRGB, r->command.filter});
      }
    return out;
  }

  // The draws as "source>destination:pass", with the "_BloomTex" each upsample and the
  // composite read ("[level]"); the camera's image is "colour".
  Strings Chain(const std::vector<const FrameRecord*>& records,
                const engine::Ref<engine::Texture>& colour) const {
    const int sourceId = engine::PropertyToID("_SourceTexture");
    const int bloomId = engine::PropertyToID("_BloomTex");
    // Anything that is neither a named temporary nor the camera's image becomes "?", so an
    // unexpected target shows up in the printed difference.
    auto nameOf = [&](const engine::RenderTargetIdentifier& id) -> std::string {
      if (id.kind == engine::RenderTargetIdentifier::Kind::Property)
        return engine::PropertyName(id.nameId);
      if (id.kind == engine::RenderTargetIdentifier::Kind::Texture && id.texture == colour)
        return "colour";
      return "?";
    };
    Strings out;
    // These hold the latest bindings and carry over from one command to the next, as the real
    // render state does. Binding _GrabRenderPass4 as source and _GrabRenderPass3 as bloom, then
    // targeting _GrabRenderPass2up and drawing pass 3, yields
    // "_GrabRenderPass4>_GrabRenderPass2up:3[_GrabRenderPass3]".
    std::string source, bloom, target;
    for (const auto* r : records) {
      const auto& c = r->command;
      if (c.kind == CommandKind::SetGlobal && c.value.id == sourceId) source = nameOf(c.source);
      if (c.kind == CommandKind::SetGlobal && c.value.id == bloomId) bloom = nameOf(c.source);
      if (c.kind == CommandKind::SetRenderTarget) target = nameOf(c.color[0]);
      if (c.kind == CommandKind::DrawProcedural) {
        EXPECT_EQ(c.material, postMaterial_);
        std::string step = source + ">" + target + ":" + std::to_string(c.pass);
        // The other passes do not read the bloom texture, so for them the remembered name would be
        // a leftover and is left out.
        if (c.pass == 3 || c.pass == 4) step += "[" + bloom + "]";
        out.push_back(step);
      }
    }
    return out;
  }

  // The intermediate image the game camera draws its objects into.
  engine::Ref<engine::Texture> ColourOf(const engine::Ref<engine::Camera>& camera) const {
    // The first object draw is enough, since the bloom pass later reads and writes that same
    // image. Null means that the camera drew no objects.
    for (const auto& r : Graphics::log().records())
      if (r.camera == camera && r.command.kind == CommandKind::DrawRenderers)
        return r.colorTargets[0];
    return nullptr;
  }
};

TEST_F(FeatureBloom, LevelsAndUpTexturesFollowTheTargetSize) {
  const auto F = RenderTextureFormat::Default;
  const auto P = FilterMode::Point;
  const auto B = FilterMode::Bilinear;
  struct Case {
    int width, height;
    std::vector<Temp> temps;
  };
  // Up textures always number two fewer than the levels: 5 and 3, 4 and 2, 3 and 1. Each is
  // requested right after the level whose size it shares. Rounding up shows at 135 to 68 in the
  // first case and 89 to 45 in the last, while level 0 takes 357 down to 178.
  const std::vector<Case> cases = {
      // No level skipped: five levels, three up textures (each the size of the level below).
      {1920,
       1080,
       {{"_SourceTexTemp", 1920, 1080, RenderTextureFormat::RGB111110Float, true, P},
        {"_GrabRenderPass", 960, 540, F, true, P},
        {"_GrabRenderPass1", 480, 270, F, true, P},
        {"_GrabRenderPass0up", 480, 270, F, true, B},
        {"_GrabRenderPass2", 240, 135, F, true, P},
        {"_GrabRenderPass1up", 240, 135, F, true, B},
        {"_GrabRenderPass3", 120, 68, F, true, P},
        {"_GrabRenderPass2up", 120, 68, F, true, B},
        {"_GrabRenderPass4", 60, 34, F, true, P}}},
      // One level skipped.
      {1280,
       720,
       {{"_SourceTexTemp", 1280, 720, RenderTextureFormat::RGB111110Float, true, P},
        {"_GrabRenderPass", 640, 360, F, true, P},
        {"_GrabRenderPass1", 320, 180, F, true, P},
        {"_GrabRenderPass0up", 320, 180, F, true, B},
        {"_GrabRenderPass2", 160, 90, F, true, P},
        {"_GrabRenderPass1up", 160, 90, F, true, B},
        {"_GrabRenderPass3", 80, 45, F, true, P}}},
      // Two skipped; level 0 rounds down, the halvings after it round up.
      {357,
       200,
       {{"_SourceTexTemp", 357, 200, RenderTextureFormat::RGB111110Float, true, P},
        {"_GrabRenderPass", 178, 100, F, true, P},
        {"_GrabRenderPass1", 89, 50, F, true, P},
        {"_GrabRenderPass0up", 89, 50, F, true, B},
        {"_GrabRenderPass2", 45, 25, F, true, P}}},
  };
  // Lets the height choose the number of levels; the three heights below skip 0, 1 and 2.
  bloom_->AutoIterations.Override(true);
  for (const Case& c : cases) {
    engine::Screen::SetResolution(c.width, c.height);
    Frame();
    SCOPED_TRACE(std::to_string(c.height));
    EXPECT_EQ(Temporaries(BloomRecords(gameCamera_)), c.temps);
    // Checked after every size, because the number of temporaries to give back changes with the
    // number of levels.
    ExpectTemporariesReturned();
  }
}

TEST_F(FeatureBloom, TheChainDownsamplesUpsamplesAndCompositesIntoTheCameraImage) {
  engine::Screen::SetResolution(1920, 1080);
  bloom_->AutoIterations.Override(true);
  Frame();
  auto records = BloomRecords(gameCamera_);
  // Pass 5 copies the scene, 0 fills level 0, 1 makes the first halving and 2 the later ones, 3
  // goes back up and 4 composites. Each upsample also reads the level that matches its target's
  // size. The composite takes the scene from _SourceTexTemp because it writes into the camera's
  // image, which it could not read at the same time.
  EXPECT_EQ(Chain(records, ColourOf(gameCamera_)),
            (Strings{"colour>_SourceTexTemp:5", "colour>_GrabRenderPass:0",
                     "_GrabRenderPass>_GrabRenderPass1:1", "_GrabRenderPass1>_GrabRenderPass2:2",
                     "_GrabRenderPass2>_GrabRenderPass3:2", "_GrabRenderPass3>_GrabRenderPass4:2",
                     "_GrabRenderPass4>_GrabRenderPass2up:3[_GrabRenderPass3]",
                     "_GrabRenderPass2up>_GrabRenderPass1up:3[_GrabRenderPass2]",
                     "_GrabRenderPass1up>_GrabRenderPass0up:3[_GrabRenderPass1]",
                     "_GrabRenderPass0up>colour:4[_SourceTexTemp]"}));
  Strings released;
  for (const auto* r : records) {
    if (r->command.kind == CommandKind::ReleaseTemporaryRT)
      released.push_back(engine::PropertyName(r->command.nameId));
    if (r->command.kind == CommandKind::DrawProcedural) {
      EXPECT_EQ(r->buffer, "CustomPostProcessing");
    }
  }
  // One scene copy, five levels and three up textures, so everything requested is also released.
  EXPECT_EQ(released.size(), 9u);
  // The pass runs before the pipeline's own post-processing copy.
  EXPECT_EQ(Passes(gameCamera_), kBloomPasses);

  // Two levels skipped by hand: the chain is shorter, the composite reads the same way.
  bloom_->AutoIterations.Override(false);
  // Takes effect now that automatic levels are off. The target is still 1920 by 1080, yet the
  // chain has the same three levels that a 200-pixel height gets automatically.
  bloom_->SkipBloom.Override(2);
  bloom_->RTRender.Override(true);
  Frame();
  records = BloomRecords(gameCamera_);
  EXPECT_EQ(Chain(records, ColourOf(gameCamera_)),
            (Strings{"colour>_SourceTexTemp:5", "colour>_GrabRenderPass:0",
                     "_GrabRenderPass>_GrabRenderPass1:1", "_GrabRenderPass1>_GrabRenderPass2:2",
                     "_GrabRenderPass2>_GrabRenderPass0up:3[_GrabRenderPass1]",
                     "_GrabRenderPass0up>colour:4[_SourceTexTemp]"}));
  // Render-texture mode copies the scene in the low-range format.
  const auto temps = Temporaries(records);
  // Stops the test before the first entry is read from an empty list.
  ASSERT_FALSE(temps.empty());
  EXPECT_EQ(temps[0].format, RenderTextureFormat::Default);
  ExpectTemporariesReturned();
}

// Bloom is ruled out in two separate ways: first by the camera's switch, then, with the switch
// back on, by an intensity of 0 alone.
TEST_F(FeatureBloom, CamerasWithoutBloomGetNoPass) {
  engine::GetCameraData(*gameCamera_)->renderPostProcessing = false;
  Frame();
  EXPECT_TRUE(BloomRecords(gameCamera_).empty());
  // With post-processing off the intermediate image goes too, so only the object passes remain.
  EXPECT_EQ(Passes(gameCamera_), kObjectPasses);
  engine::GetCameraData(*gameCamera_)->renderPostProcessing = true;
  bloom_->Intensity.Override(0);
  Frame();
  EXPECT_TRUE(BloomRecords(gameCamera_).empty());
}

}  // namespace
