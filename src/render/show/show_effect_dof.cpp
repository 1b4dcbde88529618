// The show post-processing's repeated full-screen chains: depth of field and the shared
// blur of the motion and radial blurs.
#include <algorithm>
#include <cmath>

#include "engine/core/transform.h"
#include "engine/math/whole.h"
#include "render/show/show_effect.h"
#include "render/show/show_post_panel.h"

namespace krodu {

using engine::Ref;
using engine::RenderTexture;
using engine::RenderTextureFormat;
using engine::RenderTextureReadWrite;

Ref<RenderTexture> ShowEffect::s_CoC;

namespace {

// Depth-of-field passes.
constexpr int kCoCPass = 0;
constexpr int kDownsamplePass = 1;
constexpr int kQuarterTwoTargetPass = 2;
constexpr int kHalvePass = 3;
constexpr int kBlurFirstPass = 4;
constexpr int kBlurSecondPass = 5;
constexpr int kHalfTwoTargetPass = 6;
// The down-sample halves until the remaining blur radius is at most this.
constexpr float kMaxBlurRadius = 8;
constexpr int kMaxHalvings = 16;
// Far more blur steps than any radius a stage sets leaves after the halvings (it would take
// a radius of millions).
constexpr int kMostBlurSteps = 64;

Ref<RenderTexture> Intermediate(int w, int h) {
  return ShowEffect::Temp(w, h, RenderTextureFormat::ARGBHalf, RenderTextureReadWrite::Linear);
}

}  // namespace

float ShowEffect::DofFocal(const ShowPostPanel& panel, const engine::Camera& camera) {
  float d = panel.EffectiveDofFocalDistance();
  if (panel.DofUseCameraDistance && engine::IsAlive(panel.DofLookAt))
    d = engine::Vector3::Distance(panel.DofLookAt->position(), camera.transform()->position());
  return std::max(d - panel.DofFocalRegion * 0.5f, 0.1f);
}

Ref<RenderTexture> ShowEffect::RenderDofOld(
    engine::CommandBuffer& commands, const ShowPostPanel& panel, const engine::Camera& camera,
    const Ref<engine::Material>& material, const Ref<RenderTexture>& source,
    const Ref<RenderTexture>& bloomPrefilter, bool bloomHalf, int w, int h) {
  if (!material) return nullptr;
  const auto fw = static_cast<float>(w);
  const auto fh = static_cast<float>(h);
  material->SetFloat(ID::DofFocalDistance, DofFocal(panel, camera));
  material->SetFloat(ID::DofFocalRegion, panel.DofFocalRegion);
  material->SetFloat(ID::DofNearRegion, panel.DofNearRegion);
  material->SetFloat(ID::DofFarRegion, panel.DofFarRegion);
  material->SetVector(ID::DofSrcTexel, {1 / fw, 1 / fh, fw, fh});

  Persistent(s_CoC, w, h, RenderTextureFormat::RGHalf, true, "ShowDofCoC");
  Draw(commands, s_CoC, material, kCoCPass, nullptr);
  commands.GenerateMips(s_CoC);

  float e = panel.EffectiveDofBlurRadius() * fw / 1920.0f;
  const bool prefilter = engine::IsAlive(bloomPrefilter);
  const bool half = prefilter ? bloomHalf : panel.DofHalfSizeDownsample;
  int divisor = 2;
  int twoTargetPass = kHalfTwoTargetPass;
  if (half) {
    divisor = 4;
    twoTargetPass = kQuarterTwoTargetPass;
    e *= 0.5f;
  }

  // Only the width takes the divisor: this is the bloom prefilter's size.
  int cw = std::max(w / divisor, 1);
  int ch = std::max(h / 2, 1);
  Ref<RenderTexture> current = Intermediate(cw, ch);
  engine::MaterialPropertyBlock& block = Block();
  block.Clear();
  block.SetTexture(ID::DofSource, source);
  block.SetTexture(ID::CoCTex, s_CoC);
  if (prefilter) {
    s_Mrt2[0] = current;
    s_Mrt2[1] = bloomPrefilter;
    DrawMrt(commands, s_Mrt2, material, twoTargetPass, &block);
    s_Mrt2 = {};  // the draw copied them; hold no texture past it
  } else {
    Draw(commands, current, material, kDownsamplePass, &block);
  }

  // Each halving halves the radius left to blur.
  for (int step = 0; e > kMaxBlurRadius && step < kMaxHalvings; ++step) {
    cw = std::max(cw / 2, 1);
    ch = std::max(ch / 2, 1);
    block.Clear();
    block.SetTexture(ID::MainTex, current);
    block.SetVector(ID::MainTexTexelSize, TexelSize(*current));
    Ref<RenderTexture> next = Intermediate(cw, ch);
    Draw(commands, next, material, kHalvePass, &block);
    current = std::move(next);
    e *= 0.5f;
  }

  // An endless radius blurs as much as the largest count, a NaN one not at all.
  const int full = engine::ToWhole(e * 0.5f, engine::Rounding::TowardZero, {0, kMostBlurSteps});
  const float rest = std::fmod(e, 2.0f);
  const int count = rest > 0.01f ? full + 1 : full;
  if (count <= 0) return current;
  const Ref<RenderTexture> a = Intermediate(cw, ch);
  const Ref<RenderTexture> b = Intermediate(cw, ch);
  for (int j = 0; j < count; ++j) {
    const float radius = j < full ? 1.5f : rest;
    block.Clear();
    block.SetTexture(ID::MainTex, current);
    block.SetFloat(ID::MaxRadius, radius);
    Draw(commands, a, material, kBlurFirstPass, &block);
    block.SetTexture(ID::MainTex, a);
    Draw(commands, b, material, kBlurSecondPass, &block);
    current = b;
  }
  return current;
}

Ref<RenderTexture> ShowEffect::BlurChain(engine::CommandBuffer& commands,
                                         const Ref<engine::Material>& material, int pass,
                                         const Ref<RenderTexture>& source, int iterations,
                                         float extend, bool toFinal,
                                         const engine::RenderTargetIdentifier& cameraColor,
                                         const engine::RenderTargetIdentifier& cameraDepth) {
  if (iterations <= 0 || !source) return source;
  Ref<RenderTexture> ping[2];
  Ref<RenderTexture> current = source;
  engine::MaterialPropertyBlock& block = Block();
  for (int i = 0; i < iterations; ++i) {
    const float a = std::pow(1.25f, static_cast<float>(i / 2));
    block.Clear();
    block.SetTexture(ID::MainTex, current);
    block.SetVector(ID::BlurOffset1, {(extend + 3.5f) * a, (extend + 2.5f) * a, (extend + 1.5f) * a,
                                      (extend + 0.5f) * a});
    block.SetVector(ID::BlurOffset2, {(extend - 0.5f) * a, (extend - 1.5f) * a, (extend - 2.5f) * a,
                                      (extend - 3.5f) * a});
    if (toFinal && i + 1 == iterations) {
      DrawFinal(commands, cameraColor, cameraDepth, material, pass, &block);
      return nullptr;
    }
    Ref<RenderTexture>& target = ping[i % 2];
    if (!target) target = Ldr(source->width(), source->height());
    Draw(commands, target, material, pass, &block);
    current = target;
  }
  return current;
}

}  // namespace krodu
