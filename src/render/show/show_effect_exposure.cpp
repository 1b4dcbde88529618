#include <algorithm>
#include <cmath>

#include "engine/core/time.h"
#include "render/show/show_effect.h"
#include "render/show/show_post_panel.h"

namespace krodu {

using engine::Ref;
using engine::RenderTexture;
using engine::RenderTextureFormat;

std::array<Ref<RenderTexture>, 2> ShowEffect::s_AePool;
int ShowEffect::s_AePing = 0;
Ref<RenderTexture> ShowEffect::s_AeDownMip;
bool ShowEffect::s_AeFirstFrame = true;

namespace {

// Adaptation is tuned for 60 frames a second; speeds below this floor adapt as slowly
// as it does, so that a speed of 0 keeps the time constant finite.
constexpr float kMinSpeed = 0.001f;
// Equal histogram limits would map every luminance to one bin through a division by 0;
// a range this narrow keeps the scale finite.
constexpr float kMinLogRange = 1e-4f;

// The frames it takes to close the gap at `speed`, scaled to the shader's time constant.
float TimeConstant(float speed) {
  const float s = std::max(speed, kMinSpeed);
  const float c = std::exp2(-s / 60);
  return (1.0f / 60) / ((1 - c) * (1.5f / s));
}

}  // namespace

void ShowEffect::RenderAutoExposure(engine::CommandBuffer& commands, const ShowPostPanel& panel,
                                    const Ref<RenderTexture>& source, int w, int h) {
  const Ref<engine::Material> histogram =
      panel.AutoExposureEnable ? Mat(&panel, ShowShader::AeHistogram) : nullptr;
  const Ref<engine::Material> eye = histogram ? Mat(&panel, ShowShader::AeEye) : nullptr;
  commands.SetGlobalFloat(ID::AutoExposureEnable, eye ? 1.0f : 0.0f);
  if (!eye || !source) return;

  // Both, not the first alone: a remade value has nothing to adapt from.
  const bool remadeLast =
      Persistent(s_AePool[0], 1, 1, RenderTextureFormat::RFloat, false, "ShowAutoExposure");
  const bool remadeNext =
      Persistent(s_AePool[1], 1, 1, RenderTextureFormat::RFloat, false, "ShowAutoExposure");
  if (remadeLast || remadeNext) s_AeFirstFrame = true;

  const float lo = panel.AutoExposureHistogramLogMin;
  const float hi = panel.AutoExposureHistogramLogMax;
  const float mn = panel.AutoExposureMinBrightness;
  const float mx = panel.AutoExposureMaxBrightness;
  const float up = panel.AutoExposureSpeedUp;
  const float down = panel.AutoExposureSpeedDown;

  histogram->SetVector(ID::AutoExposureParams1, {lo, hi, mn, mx});
  histogram->SetFloat(ID::GInvPreExposure, 1);

  const float range = std::fabs(hi - lo) < kMinLogRange ? kMinLogRange : hi - lo;
  const float s = 1 / range;
  eye->SetVector(ID::AeParams1, {s, -lo * s, mn, mx});
  eye->SetVector(ID::AeParams2, {up, down, 0.01f, 0.99f});
  eye->SetVector(ID::AeParams3,
                 {TimeConstant(up), TimeConstant(down), 1.5f, engine::Time::deltaTime()});
  eye->SetFloat(ID::AeCompensation, std::exp2(panel.AutoExposureCompensation));
  eye->SetFloat(ID::AeLodLevel, std::floor(std::log2(static_cast<float>(std::max({w, h, 1})))));
  SetKeyword(eye, "_AE_FIRST_FRAME_", s_AeFirstFrame);

  Persistent(s_AeDownMip, w >> 1, h >> 1, RenderTextureFormat::RHalf, true,
             "ShowAutoExposureLuminance");

  engine::MaterialPropertyBlock& block = Block();
  block.Clear();
  block.SetTexture(ID::LogLumMainTex, source);
  Draw(commands, s_AeDownMip, histogram, 5, &block);
  commands.GenerateMips(s_AeDownMip);

  const Ref<RenderTexture>& last = s_AePool[static_cast<std::size_t>(s_AePing)];
  const Ref<RenderTexture>& next = s_AePool[static_cast<std::size_t>(1 - s_AePing)];
  block.Clear();
  block.SetTexture(ID::LogLumMainTex, s_AeDownMip);
  block.SetTexture(ID::PreAutoExposureTex, last);
  Draw(commands, next, eye, 6, &block);

  commands.SetGlobalTexture(ID::ExposureTex, next);
  s_AeFirstFrame = false;
  s_AePing = 1 - s_AePing;
}

void ShowEffect::ReleaseAutoExposure() {
  for (Ref<RenderTexture>& t : s_AePool) DestroyRT(t);
  DestroyRT(s_AeDownMip);
  s_AeFirstFrame = true;
}

}  // namespace krodu
