// The show post-processing of one camera: the scene-linear effects in their fixed order,
// then the composite through the colour-grading table into the camera's image, directly
// or through the screen-space blurs and the stack after tone mapping.
#include <algorithm>
#include <cmath>

#include "engine/math/mathf.h"
#include "engine/math/whole.h"
#include "engine/render/forward_renderer.h"
#include "engine/render/shader.h"
#include "render/show/show_effect.h"
#include "render/show/show_post_panel.h"

namespace krodu {

using engine::Ref;
using engine::RenderTexture;
using engine::RenderTextureFormat;
using engine::Vector4;

Ref<engine::Texture2D> ShowEffect::s_Shaft;

namespace {

bool HasAlpha(RenderTextureFormat format) {
  switch (format) {
    case RenderTextureFormat::Depth:
    case RenderTextureFormat::Shadowmap:
    case RenderTextureFormat::RGB565:
    case RenderTextureFormat::RGFloat:
    case RenderTextureFormat::RGHalf:
    case RenderTextureFormat::RFloat:
    case RenderTextureFormat::RHalf:
    case RenderTextureFormat::R8:
    case RenderTextureFormat::RGInt:
    case RenderTextureFormat::RInt:
    case RenderTextureFormat::RGB111110Float:
    case RenderTextureFormat::RG32:
    case RenderTextureFormat::RG16:
    case RenderTextureFormat::BGR101010_XR:
    case RenderTextureFormat::R16:
      return false;
    default:
      return true;
  }
}

Ref<RenderTexture> Hdr(int w, int h) {
  return ShowEffect::Temp(w, h, RenderTextureFormat::DefaultHDR,
                          engine::RenderTextureReadWrite::Default);
}

}  // namespace

bool ShowEffect::GammaMode() {
  const engine::Matrix4x4 m = engine::Shader::GetGlobalMatrix(ID::GColorMatrix);
  const Vector4 e = engine::Shader::GetGlobalVector(ID::GExposureScale);
  return m(3, 3) < 0 || e.w < 0;
}

void ShowEffect::BloomSource(engine::MaterialPropertyBlock& block, const Ref<RenderTexture>& source,
                             float scale) {
  block.Clear();
  block.SetTexture(ID::BloomSrcTex, source);
  block.SetVector(ID::BloomSrcTexelSize, TexelSize(*source));
  block.SetVector(ID::BloomSrcUvScale, {scale, 1, 0, 0});
}

// What the stages of one camera's chain hand on to each other.
struct ShowEffect::ChainFrame {
  engine::CommandBuffer& commands;
  ShowPostPanel& panel;
  const bool depth;
  const engine::RenderTargetIdentifier color;
  const engine::RenderTargetIdentifier cameraDepth;
  const Ref<engine::Camera>& camera;
  const engine::RenderTextureDescriptor& description;
  const int w, h;
  const float gammaInput;
  const float inputColorSpace;
  const float exposureSign;
  engine::MaterialPropertyBlock& block;
  const Ref<engine::Material> uber;

  Ref<RenderTexture> src;  // the camera's image, then the resolve and stack before tone mapping
  Ref<RenderTexture> distortion;
  bool glitch = false;
  Ref<RenderTexture> glitchMask;
  Ref<RenderTexture> surfaceBlur;
  Ref<RenderTexture> dof;
  Ref<RenderTexture> bloom;
  Ref<RenderTexture> flare;
  Ref<RenderTexture> shaft;
  bool authoredLut = false;
};

void ShowEffect::Render(engine::CommandBuffer& commands, ShowPostPanel& panel,
                        engine::RenderingData& data, bool depth, bool /*motion*/) {
  const engine::CameraData& cameraData = data.cameraData;
  if (!cameraData.renderer) return;
  const engine::RenderTargetIdentifier color = cameraData.renderer->cameraColorTarget();
  // Straight to the screen: there is no colour texture to read this frame.
  if (color == s_CameraTarget) {
    s_ForceColorTexture = true;
    return;
  }
  const Ref<engine::Material> uber = Mat(&panel, ShowShader::Uber);
  if (!uber) return;
  ReleaseTemps();

  const engine::RenderTextureDescriptor& description = cameraData.cameraTargetDescriptor;
  const bool gamma = GammaMode();
  ChainFrame f{commands,
               panel,
               depth,
               color,
               cameraData.renderer->cameraDepthTarget(),
               cameraData.camera,
               description,
               description.width,
               description.height,
               !gamma                              ? 0.0f
               : HasAlpha(description.colorFormat) ? 1.0f
                                                   : 2.0f,
               gamma ? 3.0f : 0.0f,
               gamma ? 1.0f : -1.0f,
               Block(),
               uber};
  ChainSource(f);
  ChainSurfaceBlur(f);
  ChainBloom(f);
  f.flare = depth && panel.LensFlareEnable ? RenderLensFlare(commands, panel, f.camera, f.w, f.h)
                                           : nullptr;
  RenderAutoExposure(commands, panel, f.src, f.w, f.h);
  f.shaft = depth && panel.LightShaftEnable
                ? RenderLightShaft(commands, panel, *f.camera, f.src, f.w, f.h)
                : nullptr;
  ChainComposite(f);
  ChainWayOut(f);
  commands.SetViewProjectionMatrices(f.camera->worldToCameraMatrix(), f.camera->projectionMatrix());
}

// The depth globals, the distortion and glitch masks, the copy of the camera's image, and
// with depth the anti-aliasing resolve and the stack before tone mapping.
void ShowEffect::ChainSource(ChainFrame& f) {
  ShowPostPanel& panel = f.panel;
  if (f.depth) {
    f.commands.SetGlobalTexture(ID::DepthTexture, s_CameraDepth);
    f.commands.SetGlobalTexture(ID::SceneDepth, s_CameraDepth);
    f.commands.SetGlobalTexture(ID::GlitchDepth, s_CameraDepth);
  }
  f.distortion = panel.DrawDistortion(f.commands, *f.camera);
  f.glitch = f.depth && panel.GlitchEnable;
  if (f.glitch) {
    if (const Ref<engine::Material> mask = Mat(&panel, ShowShader::GlitchMask)) {
      mask->SetFloat(ID::GlitchMaskScale, panel.GlitchEffectMaskScale);
      f.glitchMask = panel.DrawGlitchMask(f.commands, *f.camera, mask);
    }
  }

  f.src = TempLike(f.description);
  f.commands.Blit(f.color, f.src);
  if (!f.depth) return;
  if (TaaOn(&panel)) f.src = TaaResolve(f.commands, panel, f.camera, f.src, f.description);
  if (panel.StackActive(panel.BeforeStackEnable, panel.BeforeStackMaterials,
                        panel.EffectiveBeforeStackBaseIntensity(),
                        panel.BeforeStackIntensityMultiplier)) {
    Ref<RenderTexture> stacked = TempLike(f.description);
    RunStack(f.commands, panel, panel.BeforeStackMaterials,
             panel.EffectiveBeforeStackBaseIntensity(), f.src, stacked, true, f.inputColorSpace,
             panel.BeforeStackIntensityMultiplier);
    f.src = stacked;
  }
}

void ShowEffect::ChainSurfaceBlur(ChainFrame& f) {
  ShowPostPanel& panel = f.panel;
  if (!panel.SurfaceBlurActive()) return;
  const Ref<engine::Material> sb = Mat(&panel, ShowShader::SurfaceBlur);
  if (!sb) return;
  sb->SetInteger(ID::SBRadius, panel.SurfaceBlurRadius);
  sb->SetFloat(ID::SBRcpThreshold, 0.5f / panel.SurfaceBlurThreshold);
  sb->SetVector(ID::SBTexelSize, {panel.SurfaceBlurRange / static_cast<float>(f.w),
                                  panel.SurfaceBlurRange / static_cast<float>(f.h), 0, 0});
  f.block.Clear();
  f.block.SetTexture(ID::MainTex, f.src);
  f.surfaceBlur = Ldr(f.w / 2, f.h / 2);
  Draw(f.commands, f.surfaceBlur, sb, 0, &f.block);
}

// The depth of field (whose down-sample writes the bloom prefilter when bloom is on), then
// the bloom pyramid.
void ShowEffect::ChainBloom(ChainFrame& f) {
  ShowPostPanel& panel = f.panel;
  const int w = f.w, h = f.h;
  const Ref<engine::Material> bloom =
      panel.BloomActive() ? Mat(&panel, ShowShader::Bloom) : nullptr;
  const float threshold = panel.EffectiveBloomThreshold();
  const float knee = threshold * panel.BloomSoftKnee + 0.00001f;
  const float clamp = engine::mathf::GammaToLinearSpace(panel.BloomClamp);
  const bool half = panel.BloomHalfSizeDownsample;
  const int prefilterW = std::max(half ? w / 4 : w / 2, 1);
  const int prefilterH = std::max(h / 2, 1);
  const auto setPrefilter = [&](engine::Material& m) {
    m.SetVector(ID::Threshold, {threshold, threshold - knee, 2 * knee, 0.25f / knee});
    m.SetVector(ID::Params, {clamp, panel.BloomFireflyRemovalStrength, 0, 0});
    m.SetVector(ID::ExposureParams, {1, f.exposureSign, 0, 0});
    m.SetFloat(ID::PostExposure, 0);
    m.SetFloat(ID::GammaInput, f.gammaInput);
  };

  Ref<RenderTexture> prefilter;
  if (panel.DofEnable && f.depth) {
    if (const Ref<engine::Material> dofMat = Mat(&panel, ShowShader::DofOld)) {
      if (bloom) {
        prefilter = Hdr(prefilterW, prefilterH);
        setPrefilter(*dofMat);
      }
      f.dof = RenderDofOld(f.commands, panel, *f.camera, dofMat, f.src, prefilter, half, w, h);
    }
  }
  if (!bloom) return;

  engine::MaterialPropertyBlock& block = f.block;
  // A NaN diffusion counts as the least.
  const auto d = static_cast<float>(
      engine::ToWhole(panel.BloomDiffusion * 10, engine::Rounding::Down, {1, 10}));
  const float n = (d - 1) + std::log2(static_cast<float>(std::max(w, h)) * 0.5f) - 10;
  const int iterations = engine::ToWhole(n, engine::Rounding::Down, {1, MaxPyramid});
  const float sampleScale = n + 0.5f - std::floor(n);
  setPrefilter(*bloom);
  bloom->SetFloat(ID::SampleScale, sampleScale);
  if (!prefilter) {
    prefilter = Hdr(prefilterW, prefilterH);
    BloomSource(block, f.src, 1);
    Draw(f.commands, prefilter, bloom, half ? 3 : 0, &block);
  }
  int sw = std::max(w / 4, 1), sh = std::max(h / 4, 1);
  Ref<RenderTexture> last = prefilter;
  for (int i = 0; i < iterations; ++i) {
    Ref<RenderTexture>& level = s_Down[static_cast<std::size_t>(i)];
    level = Hdr(sw, sh);
    BloomSource(block, last, i == 0 && half ? 0.5f : 1.0f);
    Draw(f.commands, level, bloom, 1, &block);
    last = level;
    sw = std::max(sw / 2, 1);
    sh = std::max(sh / 2, 1);
  }
  for (int j = iterations - 2; j >= 0; --j) {
    const Ref<RenderTexture>& level = s_Down[static_cast<std::size_t>(j)];
    Ref<RenderTexture> up = Hdr(level->width(), level->height());
    BloomSource(block, last, 1);
    block.SetTexture(ID::BloomTex, level);
    Draw(f.commands, up, bloom, 2, &block);
    last = up;
  }
  if (!panel.BloomQuaterSizeUpsample) {
    Ref<RenderTexture> up = Hdr(w / 2, h / 2);
    BloomSource(block, last, 1);
    block.SetTexture(ID::BloomTex, prefilter);
    Draw(f.commands, up, bloom, 2, &block);
    last = up;
  }
  for (int i = 0; i < iterations; ++i) s_Down[static_cast<std::size_t>(i)].reset();
  f.bloom = last;
}

// The Uber material's values and the composite's textures.
void ShowEffect::ChainComposite(ChainFrame& f) {
  ShowPostPanel& panel = f.panel;
  const Ref<engine::Texture2D>& lut = UpdateLut(panel);

  if (!engine::IsAlive(s_Shaft)) {
    s_Shaft = std::make_shared<engine::Texture2D>(1, 1, engine::TextureFormat::RGBA32, false, true);
    s_Shaft->set_name("ShowEffect Shaft Fallback");
    s_Shaft->set_hideFlags(engine::HideFlags::NotSavedAndHidden);
    s_Shaft->SetPixel(0, 0, {0, 0, 0, 1});
    s_Shaft->Apply(false, true);
  }

  // The authored lookup texture never applies with the default tone mapping.
  f.authoredLut = panel.LutIntensity > 0 && engine::IsAlive(panel.LutTexture) &&
                  panel.TonemapMode != ShowPostPanel::TonemapModes::UE4;

  engine::Material& u = *f.uber;
  u.SetFloat(ID::InputColorSpace, f.inputColorSpace);
  u.SetInteger(ID::InverseTonemappingVal, 0);
  u.SetFloat(ID::PostExposure, 0);
  u.SetFloat(ID::ExposureScale, 1);
  u.SetFloat(ID::DistortionIntensity,
             f.distortion ? panel.EffectiveDistortionIntensity() * DistortionScale : 0.0f);
  u.SetFloat(ID::MultiChannelIntensity, 1);
  u.SetInteger(ID::SurfaceBlurVal, f.surfaceBlur ? 1 : 0);
  u.SetFloat(ID::SBIntensity, panel.SurfaceBlurIntensity);
  u.SetInteger(ID::DepthOfFieldVal, f.dof ? 1 : 0);
  u.SetInteger(ID::UseOldDofVal, f.dof ? 1 : 0);
  u.SetInteger(ID::GlitchEffectVal, f.glitch ? 1 : 0);
  if (f.glitch) {
    u.SetFloat(ID::GlitchSpeed, panel.GlitchEffectSpeed);
    u.SetFloat(ID::GlitchScale, panel.EffectiveGlitchScale());
    u.SetFloat(ID::GlitchScreenHscale, panel.GlitchEffectScreenHscale);
    const float a = panel.GlitchEffectDir * 0.017453292f;
    u.SetVector(ID::GlitchDispersionDir, {std::cos(a), std::sin(a), 0, 0});
  }
  const bool bw = panel.BWActive();
  u.SetInteger(ID::BWFilterVal, bw ? 1 : 0);
  if (bw) {
    u.SetVector(ID::BWParam, {panel.BWIntensity, panel.BWRange.x, panel.BWRange.y, 1});
    u.SetColor(ID::BWLightenColor, panel.BWLightenColor);
    u.SetColor(ID::BWDarkenColor, panel.BWDarkenColor);
  }
  u.SetInteger(ID::LensFlareVal, f.flare ? 1 : 0);
  u.SetInteger(ID::ColorGradingVal, f.authoredLut ? 1 : 0);
  if (f.authoredLut) {
    u.SetFloat(ID::LutIntensity, panel.LutIntensity);
    u.SetFloat(ID::LutUseConversion, panel.ColorGradingUseColorSpaceConversion ? 1.0f : 0.0f);
  }
  u.SetInteger(ID::EncodedYCgCoVal, 0);
  u.SetFloat(ID::DisabledAlpha, 0);
  if (f.bloom) {
    const engine::Color tint = panel.EffectiveBloomTint();
    const float r = engine::mathf::GammaToLinearSpace(tint.r);
    const float g = engine::mathf::GammaToLinearSpace(tint.g);
    const float b = engine::mathf::GammaToLinearSpace(tint.b);
    const float l = 0.2126729f * r + 0.7151522f * g + 0.072175f * b;
    u.SetVector(ID::BloomParams, l > 0
                                     ? Vector4{panel.EffectiveBloomIntensity(), r / l, g / l, b / l}
                                     : Vector4{panel.EffectiveBloomIntensity(), 1, 1, 1});
  } else {
    u.SetVector(ID::BloomParams, {0, 0, 0, 0});
  }
  const engine::Color vignette = panel.EffectiveVignetteColor();
  u.SetVector(ID::Vig1,
              {vignette.r, vignette.g, vignette.b,
               panel.VignetteRounded ? static_cast<float>(f.w) / static_cast<float>(f.h) : 1.0f});
  const float m02 = f.camera->projectionMatrix()(0, 2);
  u.SetVector(
      ID::Vig2,
      {panel.VignetteCenter.x - 0.5f * m02, panel.VignetteCenter.y,
       panel.VignetteActive() ? panel.EffectiveVignetteIntensity() * VignetteIntensityScale : 0.0f,
       panel.VignetteSmoothness * 5});

  const Ref<engine::Texture>& black = engine::Texture2D::blackTexture();
  engine::MaterialPropertyBlock& block = f.block;
  block.Clear();
  block.SetTexture(ID::BlitTex, f.src);
  block.SetTexture(ID::Lut, lut);
  block.SetTexture(ID::Shaft,
                   f.shaft ? Ref<engine::Texture>(f.shaft) : Ref<engine::Texture>(s_Shaft));
  block.SetTexture(ID::DistortTex, f.distortion ? Ref<engine::Texture>(f.distortion) : black);
  block.SetTexture(ID::BloomTex, f.bloom ? Ref<engine::Texture>(f.bloom) : black);
  if (f.surfaceBlur) block.SetTexture(ID::SBTex, f.surfaceBlur);
  if (f.dof) {
    block.SetTexture(ID::DofBlurTex, f.dof);
    block.SetTexture(ID::CoCTex, s_CoC);
  }
  if (f.glitch) {
    block.SetTexture(ID::GlitchMaskTex, f.glitchMask ? Ref<engine::Texture>(f.glitchMask) : black);
    block.SetTexture(ID::GlitchAnimTex, engine::IsAlive(panel.GlitchEffectTex)
                                            ? Ref<engine::Texture>(panel.GlitchEffectTex)
                                            : black);
  }
  if (f.flare) block.SetTexture(ID::LensFlareTex, f.flare);
  if (f.authoredLut) block.SetTexture(ID::LutTex, panel.LutTexture);
}

// The composite straight into the camera's image, or into an 8-bit temporary followed by
// the motion blur, the radial blur and the stack after tone mapping.
void ShowEffect::ChainWayOut(ChainFrame& f) {
  ShowPostPanel& panel = f.panel;
  const Ref<engine::Material> motionBlur =
      panel.MotionActive() ? Mat(&panel, ShowShader::MotionBlur) : nullptr;
  const Ref<engine::Material> radialBlur =
      panel.RadialActive() ? Mat(&panel, ShowShader::RadialBlur) : nullptr;
  const bool after = f.depth && panel.StackActive(panel.AfterStackEnable, panel.AfterStackMaterials,
                                                  panel.EffectiveAfterStackBaseIntensity(),
                                                  panel.AfterStackIntensityMultiplier);
  int remaining = (motionBlur ? 1 : 0) + (radialBlur ? 1 : 0) + (after ? 1 : 0);
  if (remaining == 0) {
    DrawFinal(f.commands, f.color, f.cameraDepth, f.uber, 0, &f.block);
    return;
  }
  Ref<RenderTexture> current = Ldr(f.w, f.h);
  Draw(f.commands, current, f.uber, 0, &f.block);
  if (motionBlur) {
    engine::Vector2 direction{panel.MotionDirectionX, panel.MotionDirectionY};
    const float length = direction.magnitude();
    direction = length > 0.00001f ? direction / length : engine::Vector2{0, 0};
    const float strength =
        direction.sqrMagnitude() < 0.001f ? 0.0f : panel.EffectiveMotionIntensity() * 0.002f;
    motionBlur->SetVector(ID::BlurParam, {0, 0, direction.x * strength, direction.y * strength});
    current = BlurChain(f.commands, motionBlur, 1, current, std::max(panel.MotionIterations, 1),
                        panel.MotionExtend, remaining == 1, f.color, f.cameraDepth);
    --remaining;
  }
  if (radialBlur) {
    const float i = panel.EffectiveRadialIntensity();
    radialBlur->SetVector(ID::BlurParam, {i, ((1 - i) * (1 - i) * 0.25f + 0.75f) * 0.025f,
                                          panel.RadialCenterX, panel.RadialCenterY});
    // An active radial blur has at least one iteration, so a last one reaches the camera.
    current = BlurChain(f.commands, radialBlur, 2, current, panel.RadialIterations,
                        panel.RadialExtend, remaining == 1, f.color, f.cameraDepth);
    --remaining;
  }
  if (after) {
    Ref<RenderTexture> stacked = Ldr(f.w, f.h);
    RunStack(f.commands, panel, panel.AfterStackMaterials, panel.EffectiveAfterStackBaseIntensity(),
             current, stacked, false, 0, panel.AfterStackIntensityMultiplier);
    f.commands.Blit(stacked, f.color);
    SetCameraTarget(f.commands, f.color, f.cameraDepth, engine::RenderBufferLoadAction::Load);
  }
}

}  // namespace krodu
