// The show post chain of one camera as the device records it: the bloom pyramid's sizes
// and passes, the composite's switches and textures, and the way the result reaches the
// camera (directly, or through the blurs and the stack after tone mapping).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/screen.h"
#include "engine/render/graphics.h"
#include "engine/render/texture.h"
#include "render/frame_fixture.h"
#include "render/show/show_effect.h"

namespace {

using engine::CommandKind;
using engine::FrameRecord;
using engine::Graphics;
using engine::Ref;
using krodu::ShowEffect;
using krodu::ShowPostPanel;
using Size = std::pair<int, int>;

class ShowChain : public render_testing::FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    MakeShader("Hidden/Show/Bloom", {"", "", "", ""});
    MakeShader("Hidden/Show/Post", {"", "", ""});
    panel_->VignetteEnable = false;
    panel_->RadialEnable = false;
    panel_->DistortionEnable = false;
    // The takeover leaves the show camera without an image of its own to read: the first
    // frame asks for one.
    Frame();
  }

  // The show camera's records of the chain's buffer in the last frame.
  static std::vector<const FrameRecord*> Chain(CommandKind kind) {
    return Graphics::log().Select(
        [&](const FrameRecord& r) { return r.buffer == "ShowEffect" && r.command.kind == kind; });
  }
  static std::vector<const FrameRecord*> DrawsWith(const std::string& shader) {
    std::vector<const FrameRecord*> out;
    for (const FrameRecord* r : Chain(CommandKind::DrawMesh))
      if (r->command.material && r->command.material->shader()->name() == shader) out.push_back(r);
    return out;
  }
  // The show camera's intermediate image: what the pipeline copies to the screen last.
  Ref<engine::Texture> CameraImage() const {
    auto blits = Graphics::log().Select([&](const FrameRecord& r) {
      return r.camera == showCamera_ && r.command.kind == CommandKind::Blit &&
             r.buffer != "ShowEffect";
    });
    EXPECT_FALSE(blits.empty());
    return blits.empty() ? nullptr : blits.back()->sourceTexture;
  }
  static Size SizeOf(const FrameRecord& r) {
    return {r.colorTargets[0]->width(), r.colorTargets[0]->height()};
  }
  // The last draw with the composite's shader.
  static const FrameRecord& Composite() {
    auto draws = DrawsWith("Hidden/Show/Uber");
    EXPECT_FALSE(draws.empty());
    return *draws.back();
  }
  static float FloatOf(const FrameRecord& r, const char* name) {
    const engine::PropertyValue* v = r.materialState.Find(engine::PropertyToID(name));
    EXPECT_NE(v, nullptr) << name;
    return v ? v->asFloat() : NAN;
  }
  static int IntOf(const FrameRecord& r, const char* name) {
    const engine::PropertyValue* v = r.materialState.Find(engine::PropertyToID(name));
    EXPECT_NE(v, nullptr) << name;
    return v ? v->asInt() : -1;
  }
  static engine::Vector4 VectorOf(const FrameRecord& r, const char* name) {
    const engine::PropertyValue* v = r.materialState.Find(engine::PropertyToID(name));
    EXPECT_NE(v, nullptr) << name;
    return v ? v->asVector() : engine::Vector4{};
  }
  static Ref<engine::Texture> BlockTexture(const FrameRecord& r, const char* name) {
    const engine::PropertyValue* v = r.command.block.Find(engine::PropertyToID(name));
    return v ? v->texture : nullptr;
  }
};

TEST_F(ShowChain, BloomPyramidSizesAndPassesFollowTheTarget) {
  struct Case {
    int w, h;
    float diffusion;
    bool half, quarterUp;
    Size prefilter;
    std::vector<Size> down;
    float sampleScale;
  };
  const Case cases[] = {
      {1920,
       1080,
       0.81f,
       true,
       true,
       {480, 540},
       {{480, 270}, {240, 135}, {120, 67}, {60, 33}, {30, 16}, {15, 8}},
       1.4068906f},
      {1280,
       720,
       0.81f,
       true,
       true,
       {320, 360},
       {{320, 180}, {160, 90}, {80, 45}, {40, 22}, {20, 11}, {10, 5}},
       0.8219281f},
      // Diffusion 0 counts as 1: log2(128) - 10 < 1 gives one level and no up-sample but
      // the final half-size one.
      {256, 256, 0, false, false, {128, 128}, {{64, 64}}, 0.5f},
      // A NaN diffusion counts as the least too.
      {640, 360, NAN, true, true, {160, 180}, {{160, 90}}, 0.8219281f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    engine::Screen::SetResolution(c.w, c.h);
    panel_->BloomDiffusion = c.diffusion;
    panel_->BloomHalfSizeDownsample = c.half;
    panel_->BloomQuaterSizeUpsample = c.quarterUp;
    Frames(1, [&](int) {
      auto draws = DrawsWith("Hidden/Show/Bloom");
      const size_t levels = c.down.size();
      const size_t ups = levels - 1 + (c.quarterUp ? 0 : 1);
      ASSERT_EQ(draws.size(), 1 + levels + ups);
      EXPECT_EQ(draws[0]->command.pass, c.half ? 3 : 0);
      EXPECT_EQ(SizeOf(*draws[0]), c.prefilter);
      for (size_t i = 0; i < levels; ++i) {
        EXPECT_EQ(draws[1 + i]->command.pass, 1);
        EXPECT_EQ(SizeOf(*draws[1 + i]), c.down[i]) << "level " << i;
      }
      // Up-samples walk back up the levels, each at the size of the level it adds.
      for (size_t j = 0; j + 1 < levels; ++j) {
        const FrameRecord& up = *draws[1 + levels + j];
        EXPECT_EQ(up.command.pass, 2);
        EXPECT_EQ(SizeOf(up), c.down[levels - 2 - j]);
      }
      if (!c.quarterUp) {
        EXPECT_EQ(SizeOf(*draws.back()), (Size{c.w / 2, c.h / 2}));
      }
      EXPECT_NEAR(FloatOf(*draws.back(), "_SampleScale"), c.sampleScale, 1e-5);
      // The composite reads the pyramid's last result.
      EXPECT_EQ(BlockTexture(Composite(), "_BloomTex"), draws.back()->colorTargets[0]);
    });
  }
}

TEST_F(ShowChain, CompositeSwitchesAndValues) {
  engine::Screen::SetResolution(1280, 720);
  panel_->BloomTint = engine::Color::black();
  panel_->VignetteEnable = true;
  panel_->VignetteRounded = true;
  panel_->LutTexture = std::make_shared<engine::Texture2D>(256, 16);
  panel_->LutIntensity = 1;
  Frames(1, [&](int) {
    const FrameRecord& u = Composite();
    const engine::Vector4 bloom = VectorOf(u, "_Bloom_Params");
    EXPECT_FLOAT_EQ(bloom.x, panel_->EffectiveBloomIntensity());
    EXPECT_EQ((engine::Vector4{bloom.y, bloom.z, bloom.w, 0}), (engine::Vector4{1, 1, 1, 0}));
    EXPECT_NEAR(VectorOf(u, "_Vignette_Params1").w, 1280.0f / 720.0f, 1e-6);
    EXPECT_NEAR(VectorOf(u, "_Vignette_Params2").z,
                panel_->EffectiveVignetteIntensity() * 3.058327f, 1e-6);
    // The default tone mapping never applies the authored lookup texture.
    EXPECT_EQ(IntOf(u, "_COLOR_GRADING_VAL"), 0);
    EXPECT_EQ(BlockTexture(u, "_LutTex"), nullptr);
    for (const char* off : {"_SURFACEBLUR_VAL", "_DEPTHOFFIELD_VAL", "_GLITCH_EFFECT_VAL",
                            "_BWFILTER_VAL", "_LENSFLARE_VAL", "_INVERSETONEMAPPING_VAL"})
      EXPECT_EQ(IntOf(u, off), 0) << off;
    // No shaft drawn: the black fallback; the grading table always.
    EXPECT_NE(BlockTexture(u, "_LightShaftTex"), nullptr);
    EXPECT_NE(BlockTexture(u, "_UE42DLutTex"), nullptr);
    EXPECT_EQ(BlockTexture(u, "_DistortTex"), engine::Texture2D::blackTexture());
    // Nothing after the composite: it draws straight into the camera's image.
    EXPECT_EQ(u.colorTargets[0], CameraImage());
  });

  panel_->TonemapMode = ShowPostPanel::TonemapModes::ACES;
  Frames(1, [&](int) {
    const FrameRecord& u = Composite();
    EXPECT_EQ(IntOf(u, "_COLOR_GRADING_VAL"), 1);
    EXPECT_EQ(BlockTexture(u, "_LutTex"), panel_->LutTexture);
    EXPECT_FLOAT_EQ(FloatOf(u, "_LutIntensity"), 1);
  });
}

TEST_F(ShowChain, BlursAndTheAfterStackCarryTheCompositeToTheCamera) {
  engine::Screen::SetResolution(640, 360);
  // Without them the composite is the last draw, into the camera's image.
  Frames(1, [&](int) { EXPECT_EQ(Composite().colorTargets[0], CameraImage()); });

  panel_->MotionEnable = true;
  panel_->MotionIntensity = 1;
  panel_->MotionDirectionX = 0.0000001f;  // too short: strength 0, the chain still runs
  panel_->MotionIterations = 2;
  Frames(1, [&](int) {
    const Ref<engine::Texture> cameraImage = CameraImage();
    const FrameRecord& u = Composite();
    EXPECT_NE(u.colorTargets[0], cameraImage);
    EXPECT_EQ(SizeOf(u), (Size{640, 360}));
    auto blurs = DrawsWith("Hidden/Show/Post");
    ASSERT_EQ(blurs.size(), 2u);
    EXPECT_EQ(blurs[0]->command.pass, 1);
    EXPECT_EQ(VectorOf(*blurs[0], "_BlurParam"), (engine::Vector4{0, 0, 0, 0}));
    EXPECT_EQ(blurs.back()->colorTargets[0], cameraImage);
  });

  // Only the stack after tone mapping: composite into one 8-bit texture, the stack into a
  // second, that one copied into the camera's image.
  panel_->MotionEnable = false;
  auto stackMaterial = MaterialOf("Hidden/Show/Post");
  panel_->AfterStackEnable = true;
  panel_->AfterStackMaterials = {stackMaterial};
  Frames(1, [&](int) {
    const Ref<engine::Texture> cameraImage = CameraImage();
    const FrameRecord& u = Composite();
    EXPECT_NE(u.colorTargets[0], cameraImage);
    auto stack = DrawsWith("Hidden/Show/Post");
    ASSERT_EQ(stack.size(), 3u);  // every pass of the material
    EXPECT_EQ(BlockTexture(*stack[0], "_MainTex"), u.colorTargets[0]);
    auto blits = Chain(CommandKind::Blit);
    ASSERT_FALSE(blits.empty());
    EXPECT_EQ(blits.back()->sourceTexture, stack.back()->colorTargets[0]);
    EXPECT_EQ(blits.back()->colorTargets[0], cameraImage);
  });
}

TEST_F(ShowChain, ACameraWithoutAColourTextureSkipsOneFrameThenAsksForIt) {
  // Taken over, the show camera renders straight to the screen until it asks for an image.
  ShowEffect::Release();
  Frames(1, [&](int) { EXPECT_TRUE(DrawsWith("Hidden/Show/Uber").empty()); });
  Frames(1, [&](int) { EXPECT_FALSE(DrawsWith("Hidden/Show/Uber").empty()); });
}

}  // namespace
