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

  const Ref<engine::Camera>& camera = cameraData.camera;
  const engine::RenderTargetIdentifier cameraDepth = cameraData.renderer->cameraDepthTarget();
  const engine::RenderTextureDescriptor& description = cameraData.cameraTargetDescriptor;
  const int w = description.width, h = description.height;
  const bool gamma = GammaMode();
  const float gammaInput = !gamma ? 0.0f : HasAlpha(description.colorFormat) ? 1.0f : 2.0f;
  const float inputColorSpace = gamma ? 3.0f : 0.0f;
  const float exposureSign = gamma ? 1.0f : -1.0f;
  engine::MaterialPropertyBlock& block = Block();

  if (depth) {
    commands.SetGlobalTexture(ID::DepthTexture, s_CameraDepth);
    commands.SetGlobalTexture(ID::SceneDepth, s_CameraDepth);
    commands.SetGlobalTexture(ID::GlitchDepth, s_CameraDepth);
  }

  const Ref<RenderTexture> distortion = panel.DrawDistortion(commands, *camera);

  const bool glitch = depth && panel.GlitchEnable;
  Ref<RenderTexture> glitchMask;
  if (glitch) {
    if (const Ref<engine::Material> mask = Mat(&panel, ShowShader::GlitchMask)) {
      mask->SetFloat(ID::GlitchMaskScale, panel.GlitchEffectMaskScale);
      glitchMask = panel.DrawGlitchMask(commands, *camera, mask);
    }
  }

  Ref<RenderTexture> src = TempLike(description);
  commands.Blit(color, src);

  if (depth) {
    if (TaaOn(&panel)) src = TaaResolve(commands, panel, camera, src, description);
    if (panel.StackActive(panel.BeforeStackEnable, panel.BeforeStackMaterials,
                          panel.EffectiveBeforeStackBaseIntensity(),
                          panel.BeforeStackIntensityMultiplier)) {
      Ref<RenderTexture> stacked = TempLike(description);
      RunStack(commands, panel, panel.BeforeStackMaterials,
               panel.EffectiveBeforeStackBaseIntensity(), src, stacked, true, inputColorSpace,
               panel.BeforeStackIntensityMultiplier);
      src = stacked;
    }
  }

  Ref<RenderTexture> surfaceBlur;
  if (panel.SurfaceBlurActive()) {
    if (const Ref<engine::Material> sb = Mat(&panel, ShowShader::SurfaceBlur)) {
      sb->SetInteger(ID::SBRadius, panel.SurfaceBlurRadius);
      sb->SetFloat(ID::SBRcpThreshold, 0.5f / panel.SurfaceBlurThreshold);
      sb->SetVector(ID::SBTexelSize, {panel.SurfaceBlurRange / static_cast<float>(w),
                                      panel.SurfaceBlurRange / static_cast<float>(h), 0, 0});
      block.Clear();
      block.SetTexture(ID::MainTex, src);
      surfaceBlur = Ldr(w / 2, h / 2);
      Draw(commands, surfaceBlur, sb, 0, &block);
    }
  }

  // Bloom settings, shared by the depth-of-field down-sample that can write the prefilter.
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
    m.SetVector(ID::ExposureParams, {1, exposureSign, 0, 0});
    m.SetFloat(ID::PostExposure, 0);
    m.SetFloat(ID::GammaInput, gammaInput);
  };

  Ref<RenderTexture> prefilter;
  Ref<RenderTexture> dof;
  if (panel.DofEnable && depth) {
    if (const Ref<engine::Material> dofMat = Mat(&panel, ShowShader::DofOld)) {
      if (bloom) {
        prefilter = Hdr(prefilterW, prefilterH);
        setPrefilter(*dofMat);
      }
      dof = RenderDofOld(commands, panel, *camera, dofMat, src, prefilter, half, w, h);
    }
  }

  Ref<RenderTexture> bloomTex;
  if (bloom) {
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
      BloomSource(block, src, 1);
      Draw(commands, prefilter, bloom, half ? 3 : 0, &block);
    }
    int sw = std::max(w / 4, 1), sh = std::max(h / 4, 1);
    Ref<RenderTexture> last = prefilter;
    for (int i = 0; i < iterations; ++i) {
      Ref<RenderTexture>& level = s_Down[static_cast<std::size_t>(i)];
      level = Hdr(sw, sh);
      BloomSource(block, last, i == 0 && half ? 0.5f : 1.0f);
      Draw(commands, level, bloom, 1, &block);
      last = level;
      sw = std::max(sw / 2, 1);
      sh = std::max(sh / 2, 1);
    }
    for (int j = iterations - 2; j >= 0; --j) {
      const Ref<RenderTexture>& level = s_Down[static_cast<std::size_t>(j)];
      Ref<RenderTexture> up = Hdr(level->width(), level->height());
      BloomSource(block, last, 1);
      block.SetTexture(ID::BloomTex, level);
      Draw(commands, up, bloom, 2, &block);
      last = up;
    }
    if (!panel.BloomQuaterSizeUpsample) {
      Ref<RenderTexture> up = Hdr(w / 2, h / 2);
      BloomSource(block, last, 1);
      block.SetTexture(ID::BloomTex, prefilter);
      Draw(commands, up, bloom, 2, &block);
      last = up;
    }
    for (int i = 0; i < iterations; ++i) s_Down[static_cast<std::size_t>(i)].reset();
    bloomTex = last;
  }

  const Ref<RenderTexture> flare =
      depth && panel.LensFlareEnable ? RenderLensFlare(commands, panel, camera, w, h) : nullptr;
  RenderAutoExposure(commands, panel, src, w, h);
  const Ref<RenderTexture> shaft = depth && panel.LightShaftEnable
                                       ? RenderLightShaft(commands, panel, *camera, src, w, h)
                                       : nullptr;

  const Ref<engine::Texture2D>& lut = UpdateLut(panel);

  if (!engine::IsAlive(s_Shaft)) {
    s_Shaft = std::make_shared<engine::Texture2D>(1, 1, engine::TextureFormat::RGBA32, false, true);
    s_Shaft->set_name("ShowEffect Shaft Fallback");
    s_Shaft->set_hideFlags(engine::HideFlags::HideAndDontSave);
    s_Shaft->SetPixel(0, 0, {0, 0, 0, 1});
    s_Shaft->Apply(false, true);
  }

  // The authored lookup texture never applies with the default tone mapping.
  const bool authoredLut = panel.LutIntensity > 0 && engine::IsAlive(panel.LutTexture) &&
                           panel.TonemapMode != ShowPostPanel::TonemapModes::UE4;

  engine::Material& u = *uber;
  u.SetFloat(ID::InputColorSpace, inputColorSpace);
  u.SetInteger(ID::InverseTonemappingVal, 0);
  u.SetFloat(ID::PostExposure, 0);
  u.SetFloat(ID::ExposureScale, 1);
  u.SetFloat(ID::DistortionIntensity,
             distortion ? panel.EffectiveDistortionIntensity() * DistortionScale : 0.0f);
  u.SetFloat(ID::MultiChannelIntensity, 1);
  u.SetInteger(ID::SurfaceBlurVal, surfaceBlur ? 1 : 0);
  u.SetFloat(ID::SBIntensity, panel.SurfaceBlurIntensity);
  u.SetInteger(ID::DepthOfFieldVal, dof ? 1 : 0);
  u.SetInteger(ID::UseOldDofVal, dof ? 1 : 0);
  u.SetInteger(ID::GlitchEffectVal, glitch ? 1 : 0);
  if (glitch) {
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
  u.SetInteger(ID::LensFlareVal, flare ? 1 : 0);
  u.SetInteger(ID::ColorGradingVal, authoredLut ? 1 : 0);
  if (authoredLut) {
    u.SetFloat(ID::LutIntensity, panel.LutIntensity);
    u.SetFloat(ID::LutUseConversion, panel.ColorGradingUseColorSpaceConversion ? 1.0f : 0.0f);
  }
  u.SetInteger(ID::EncodedYCgCoVal, 0);
  u.SetFloat(ID::DisabledAlpha, 0);
  if (bloomTex) {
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
               panel.VignetteRounded ? static_cast<float>(w) / static_cast<float>(h) : 1.0f});
  const float m02 = camera->projectionMatrix()(0, 2);
  u.SetVector(
      ID::Vig2,
      {panel.VignetteCenter.x - 0.5f * m02, panel.VignetteCenter.y,
       panel.VignetteActive() ? panel.EffectiveVignetteIntensity() * VignetteIntensityScale : 0.0f,
       panel.VignetteSmoothness * 5});

  const Ref<engine::Texture>& black = engine::Texture2D::blackTexture();
  block.Clear();
  block.SetTexture(ID::BlitTex, src);
  block.SetTexture(ID::Lut, lut);
  block.SetTexture(ID::Shaft, shaft ? Ref<engine::Texture>(shaft) : Ref<engine::Texture>(s_Shaft));
  block.SetTexture(ID::DistortTex, distortion ? Ref<engine::Texture>(distortion) : black);
  block.SetTexture(ID::BloomTex, bloomTex ? Ref<engine::Texture>(bloomTex) : black);
  if (surfaceBlur) block.SetTexture(ID::SBTex, surfaceBlur);
  if (dof) {
    block.SetTexture(ID::DofBlurTex, dof);
    block.SetTexture(ID::CoCTex, s_CoC);
  }
  if (glitch) {
    block.SetTexture(ID::GlitchMaskTex, glitchMask ? Ref<engine::Texture>(glitchMask) : black);
    block.SetTexture(ID::GlitchAnimTex, engine::IsAlive(panel.GlitchEffectTex)
                                            ? Ref<engine::Texture>(panel.GlitchEffectTex)
                                            : black);
  }
  if (flare) block.SetTexture(ID::LensFlareTex, flare);
  if (authoredLut) block.SetTexture(ID::LutTex, panel.LutTexture);

  const Ref<engine::Material> motionBlur =
      panel.MotionActive() ? Mat(&panel, ShowShader::MotionBlur) : nullptr;
  const Ref<engine::Material> radialBlur =
      panel.RadialActive() ? Mat(&panel, ShowShader::RadialBlur) : nullptr;
  const bool after = depth && panel.StackActive(panel.AfterStackEnable, panel.AfterStackMaterials,
                                                panel.EffectiveAfterStackBaseIntensity(),
                                                panel.AfterStackIntensityMultiplier);
  int remaining = (motionBlur ? 1 : 0) + (radialBlur ? 1 : 0) + (after ? 1 : 0);
  if (remaining == 0) {
    DrawFinal(commands, color, cameraDepth, uber, 0, &block);
  } else {
    Ref<RenderTexture> current = Ldr(w, h);
    Draw(commands, current, uber, 0, &block);
    if (motionBlur) {
      engine::Vector2 direction{panel.MotionDirectionX, panel.MotionDirectionY};
      const float length = direction.magnitude();
      direction = length > 0.00001f ? direction / length : engine::Vector2{0, 0};
      const float strength =
          direction.sqrMagnitude() < 0.001f ? 0.0f : panel.EffectiveMotionIntensity() * 0.002f;
      motionBlur->SetVector(ID::BlurParam, {0, 0, direction.x * strength, direction.y * strength});
      current = BlurChain(commands, motionBlur, 1, current, std::max(panel.MotionIterations, 1),
                          panel.MotionExtend, remaining == 1, color, cameraDepth);
      --remaining;
    }
    if (radialBlur) {
      const float i = panel.EffectiveRadialIntensity();
      radialBlur->SetVector(ID::BlurParam, {i, ((1 - i) * (1 - i) * 0.25f + 0.75f) * 0.025f,
                                            panel.RadialCenterX, panel.RadialCenterY});
      // An active radial blur has at least one iteration, so a last one reaches the camera.
      current = BlurChain(commands, radialBlur, 2, current, panel.RadialIterations,
                          panel.RadialExtend, remaining == 1, color, cameraDepth);
      --remaining;
    }
    if (after) {
      Ref<RenderTexture> stacked = Ldr(w, h);
      RunStack(commands, panel, panel.AfterStackMaterials, panel.EffectiveAfterStackBaseIntensity(),
               current, stacked, false, 0, panel.AfterStackIntensityMultiplier);
      commands.Blit(stacked, color);
      SetCameraTarget(commands, color, cameraDepth, engine::RenderBufferLoadAction::Load);
    }
  }

  commands.SetViewProjectionMatrices(camera->worldToCameraMatrix(), camera->projectionMatrix());
}

}  // namespace krodu
