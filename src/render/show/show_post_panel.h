#pragma once

#include <array>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/anim/animation_curve.h"
#include "engine/anim/gradient.h"
#include "engine/anim/playable_director.h"
#include "engine/core/component.h"
#include "engine/core/transform.h"
#include "engine/math/math.h"
#include "engine/render/camera.h"
#include "engine/render/command_buffer.h"
#include "engine/render/components.h"
#include "engine/render/material.h"
#include "engine/render/pipeline_context.h"
#include "engine/render/render_texture.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"
#include "render/show/show_shaders.h"
#include "render/show/show_stack_modifier.h"
#include "render/show/show_time.h"

namespace krodu {

// Every parameter of the show post-processing, with optional time curves and
// multipliers, the renderers that feed the distortion, glitch, shadow and grab effects,
// and the camera to serve. One panel at a time is Active; the show rendering reads its
// parameters only through it. Runs in the editor too.
class ShowPostPanel final : public engine::Behaviour {
  KRODU_OBJECT(ShowPostPanel, engine::Behaviour)

 public:
  enum class TonemapModes : int { None = 0, ACES = 1, UE4 = 2, UE3 = 3 };
  enum class ToneCurves : int { Uncharted = 0, HP = 1, Legacy = 2, ACES = 3, Custom = 4, GT7 = 5 };

  static constexpr int DistortSize = 256;
  static constexpr int GlitchMaskSize = 128;
  static constexpr int ShadowCascades = 4;
  static constexpr std::string_view GlitchTag = "ReplacementTag_GlitchEffect";
  static constexpr std::string_view GlitchTagOn = "DefaultGlitchEffect";
  static constexpr std::string_view GlitchTagOff = "GlitchEffectOff";

  ShowPostPanel();

  // The editor's limits on these fields are input limits only: nothing here clamps
  // them or the values derived from them.

  // "Bloom"
  bool BloomEnable = true;
  float BloomIntensity = 0.61f;
  float BloomThreshold = 1.14f;
  float BloomSoftKnee = 0.8f;
  float BloomDiffusion = 0.81f;
  float BloomClamp = 65472.0f;  // a gamma value, made linear before use
  engine::Color BloomTint{1, 0.9058911f, 0.7798742f, 1};
  float BloomFireflyRemovalStrength = 1;
  bool BloomHalfSizeDownsample = true;
  bool BloomQuaterSizeUpsample = true;

  // "Tone Mapping"
  TonemapModes TonemapMode = TonemapModes::UE4;
  ToneCurves ToneCurveType = ToneCurves::ACES;
  float FilmSlope = 0.91f;
  float FilmToe = 0.53f;
  float FilmShoulder = 0.23f;
  float FilmBlackClip = 0;
  float FilmWhiteClip = 0.035f;
  float BlueCorrection = 0.6f;
  float ExpandGamut = 1;

  // "Color Grading"
  float WhiteBalanceTemperature = 6500;  // kelvin
  float WhiteBalanceTint = 0;
  engine::Color GlobalSaturation = engine::Color::white();
  engine::Color GlobalContrast = engine::Color::white();
  engine::Color GlobalGamma = engine::Color::white();
  engine::Color GlobalGain = engine::Color::white();
  engine::Color GlobalOffset{0, 0, 0, 0};
  engine::Color ShadowsSaturation = engine::Color::white();
  engine::Color ShadowsContrast = engine::Color::white();
  engine::Color ShadowsGamma = engine::Color::white();
  engine::Color ShadowsGain = engine::Color::white();
  engine::Color ShadowsOffset{0, 0, 0, 0};
  float ShadowsMax = 0.09f;
  engine::Color MidtonesSaturation = engine::Color::white();
  engine::Color MidtonesContrast = engine::Color::white();
  engine::Color MidtonesGamma = engine::Color::white();
  engine::Color MidtonesGain = engine::Color::white();
  engine::Color MidtonesOffset{0, 0, 0, 0};
  engine::Color HighlightsSaturation = engine::Color::white();
  engine::Color HighlightsContrast = engine::Color::white();
  engine::Color HighlightsGamma = engine::Color::white();
  engine::Color HighlightsGain = engine::Color::white();
  engine::Color HighlightsOffset{0, 0, 0, 0};
  float HighlightsMin = 0.5f;

  // "Color Grading LUT"
  engine::Ref<engine::Texture2D> LutTexture;
  float LutIntensity = 0;
  bool ColorGradingUseColorSpaceConversion = true;

  // "Vignette"
  bool VignetteEnable = true;
  engine::Color VignetteColor{0.31132078f, 0.31132078f, 0.31132078f, 1};
  engine::Vector2 VignetteCenter{0.5f, 0.5f};
  float VignetteIntensity = 0.2997898f;
  float VignetteSmoothness = 0.31f;
  bool VignetteRounded = false;

  // "Radial Blur"
  bool RadialEnable = true;
  float RadialIntensity = 0.0013698629f;
  float RadialExtend = 1.5f;
  float RadialCenterX = 0;
  float RadialCenterY = 0;
  int RadialIterations = 1;

  // "Distortion"
  bool DistortionEnable = true;
  float DistortionIntensity = 1;
  std::vector<engine::Ref<engine::Renderer>> DistortionRenderers;

  // "Depth of Field"
  bool DofEnable = false;
  float DofFocalDistance = 7;
  float DofFocalRegion = 100;
  float DofNearRegion = 1;
  float DofFarRegion = 1;
  float DofBlurRadius = 2;
  bool DofUseCameraDistance = false;
  engine::Ref<engine::Transform> DofLookAt;
  bool DofHalfSizeDownsample = false;

  // "Surface Blur"
  bool SurfaceBlurEnable = false;
  float SurfaceBlurIntensity = 1;
  int SurfaceBlurRadius = 1;
  float SurfaceBlurRange = 1;
  float SurfaceBlurThreshold = 0.2f;

  // "Glitch"
  bool GlitchEnable = false;
  engine::Ref<engine::Texture2D> GlitchEffectTex;
  float GlitchEffectSpeed = 0.2f;
  float GlitchEffectScale = 0.02f;
  float GlitchEffectScreenHscale = 1;
  float GlitchEffectDir = 0;  // degrees
  float GlitchEffectMaskScale = 1;
  std::vector<engine::Ref<engine::Renderer>> GlitchRenderers;

  // "Grayscale"
  bool BWEnable = false;
  float BWIntensity = 0;
  engine::Vector2 BWRange{0.5f, 0.51f};
  engine::Color BWLightenColor = engine::Color::white();
  engine::Color BWDarkenColor = engine::Color::black();

  // "Motion Blur"
  bool MotionEnable = false;
  float MotionIntensity = 0;
  float MotionExtend = 0;
  float MotionDirectionX = 0;
  float MotionDirectionY = 0;
  int MotionIterations = 2;

  // "Light Shafts"
  bool LightShaftEnable = false;
  int LightShaftIterations = 3;
  int LightShaftSamples = 12;
  bool LightShaftParticleMask = true;
  float LightShaftExtend = 0.1f;

  // "Lens Flare"
  bool LensFlareEnable = false;
  int LensFlareComputeScale = 4;

  // "Auto Exposure"
  bool AutoExposureEnable = false;
  float AutoExposureCompensation = 0;
  float AutoExposureMinBrightness = 0.03f;
  float AutoExposureMaxBrightness = 8;
  float AutoExposureSpeedUp = 3;
  float AutoExposureSpeedDown = 1;
  float AutoExposureHistogramLogMin = -8;
  float AutoExposureHistogramLogMax = 4;

  // "Material Stack Before Tone Mapping"
  bool BeforeStackEnable = false;
  float BeforeStackIntensity = 1;
  std::vector<engine::Ref<engine::Material>> BeforeStackMaterials;

  // "Material Stack After Tone Mapping"
  bool AfterStackEnable = false;
  float AfterStackIntensity = 1;
  std::vector<engine::Ref<engine::Material>> AfterStackMaterials;

  // "Shadows"
  bool ShadowEnable = true;
  int ShadowResolution = 1024;
  std::vector<engine::Ref<engine::Renderer>> ShadowCasters;
  std::vector<int> ShadowCasterMasks;

  // "Screen Grab"
  bool GrabEnable = true;
  bool GrabByQueue = false;
  std::vector<engine::Ref<engine::Renderer>> GrabRenderers;
  std::vector<int> GrabQueues;  // negative: from the renderer's materials

  // "TAA"
  bool TaaSwitch = false;  // "Off by default: show shaders write no motion vectors"
  float TaaCurrentWeight = 0.1f;
  float TaaMotionFidelity = 0.5f;
  float TaaColorBoxSigma = 1;
  float TaaJitterRadius = 1;  // pixels
  float TaaSharpness = 0.25f;
  float TaaCutDistance = 1;
  float TaaCutAngle = 15;  // degrees

  // "Show camera"
  // "Empty = every Game camera with Post Processing; set to use only this one"
  engine::Ref<engine::Camera> ShowCamera;

  // "Effect Tuning (Multipliers and Time Curves)"
  bool NormalizedCurveTime = false;
  float BloomIntensityMultiplier = 1;
  float BloomThresholdMultiplier = 1;
  bool UseBloomCurve = false;
  std::shared_ptr<engine::AnimationCurve> BloomIntensityCurve;
  std::shared_ptr<engine::AnimationCurve> BloomThresholdCurve;
  bool UseBloomTintGradient = false;
  std::shared_ptr<engine::Gradient> BloomTintGradient;
  float VignetteIntensityMultiplier = 1;
  bool UseVignetteCurve = false;
  std::shared_ptr<engine::AnimationCurve> VignetteIntensityCurve;
  bool UseVignetteGradient = false;
  std::shared_ptr<engine::Gradient> VignetteColorGradient;
  float RadialIntensityMultiplier = 1;
  bool UseRadialCurve = false;
  std::shared_ptr<engine::AnimationCurve> RadialIntensityCurve;
  float DistortionIntensityMultiplier = 1;
  bool UseDistortionCurve = false;
  std::shared_ptr<engine::AnimationCurve> DistortionIntensityCurve;
  float DofBlurRadiusMultiplier = 1;
  bool UseDofCurve = false;
  std::shared_ptr<engine::AnimationCurve> DofFocalDistanceCurve;
  std::shared_ptr<engine::AnimationCurve> DofBlurRadiusCurve;
  float GlitchScaleMultiplier = 1;
  bool UseGlitchCurve = false;
  std::shared_ptr<engine::AnimationCurve> GlitchScaleCurve;
  float MotionIntensityMultiplier = 1;
  bool UseMotionCurve = false;
  std::shared_ptr<engine::AnimationCurve> MotionIntensityCurve;
  float BeforeStackIntensityMultiplier = 1;  // applied per material
  bool UseBeforeStackCurve = false;
  std::shared_ptr<engine::AnimationCurve> BeforeStackIntensityCurve;
  float AfterStackIntensityMultiplier = 1;  // applied per material
  bool UseAfterStackCurve = false;
  std::shared_ptr<engine::AnimationCurve> AfterStackIntensityCurve;

  // Per-panel shader overrides by effect id; used only when it has one entry per id.
  std::vector<engine::Ref<engine::Shader>> m_Shaders;

  // The panel whose parameters the show rendering reads: the last one enabled, or
  // updated after all per-frame updates; null when none is.
  static ShowPostPanel* Active() { return s_Active; }

  // The timeline player above the panel (inactive objects included), found once and
  // again after the panel's parent changes.
  engine::Ref<engine::PlayableDirector> TimelineDirector() const;
  // The show time and duration in seconds: the timeline player's (10 s when it has
  // none worth the name), else game time in play mode and 0 outside it.
  void GetShowTime(double& time, double& duration) const;
  // A curve over the show time (normalised with NormalizedCurveTime); the fallback when
  // the curve is missing or has no keys.
  float EvalCurve(const std::shared_ptr<engine::AnimationCurve>& curve, float fallback) const;
  // A gradient over the show progress 0..1, always normalised.
  engine::Color EvalGradient(const std::shared_ptr<engine::Gradient>& gradient,
                             const engine::Color& fallback) const;

  float EffectiveBloomIntensity() const;
  float EffectiveBloomThreshold() const;
  engine::Color EffectiveBloomTint() const;
  float EffectiveVignetteIntensity() const;
  engine::Color EffectiveVignetteColor() const;
  float EffectiveRadialIntensity() const;
  float EffectiveDistortionIntensity() const;
  float EffectiveDofFocalDistance() const;
  float EffectiveDofBlurRadius() const;
  float EffectiveGlitchScale() const;
  float EffectiveMotionIntensity() const;
  float EffectiveBeforeStackBaseIntensity() const;
  float EffectiveAfterStackBaseIntensity() const;

  bool BloomActive() const;
  bool VignetteActive() const;
  bool RadialActive() const;
  bool DofActive() const;
  bool SurfaceBlurActive() const;
  bool BWActive() const;
  bool MotionActive() const;

  // The shader of an effect for this panel: its override when set, else the shared one.
  engine::Ref<engine::Shader> GetShader(ShowShader id) const;

  // Alive, enabled and on an object active in the hierarchy.
  static bool Drawable(const engine::Ref<engine::Renderer>& renderer);
  // How many sub-meshes the renderer's mesh has; at least 1.
  static int SubMeshCount(const engine::Renderer& renderer);
  // Records the distortion renderers, farthest first, into the distortion texture;
  // null when distortion is off or nothing is drawable.
  engine::Ref<engine::RenderTexture> DrawDistortion(engine::CommandBuffer& commands,
                                                    const engine::Camera& camera);
  // Records the glitch renderers the camera sees into the glitch mask with the mask
  // material's pass for each of their materials' glitch tags.
  engine::Ref<engine::RenderTexture> DrawGlitchMask(engine::CommandBuffer& commands,
                                                    const engine::Camera& camera,
                                                    const engine::Ref<engine::Material>& mask);
  // The light rig's shadow for the next map: valid, the projection-view from world
  // space to the shadow's clip space, and the texel value (positive: orthographic).
  void SetShadow(bool valid, const engine::Matrix4x4& projView, float texel);
  // A shadow was published by the last RenderShadow.
  bool ShadowActive() const { return m_HasShadow; }
  // Renders the spot shadow map for the camera being rendered and publishes the shadow
  // globals, or unpublishes the shadow by its fade when there is nothing to render.
  void RenderShadow(engine::ScriptableRenderContext& context);

  // --- material stacks ---
  // The stack intensity of material `index`: the base intensity, replaced by the
  // "_Intensity" modifiers that match it, times the multiplier; 0 for a missing material.
  float StackIntensity(const std::vector<engine::Ref<engine::Material>>& materials,
                       float baseIntensity, int index, float multiplier) const;
  // The switch is on and some material of the stack has an intensity above 0.
  bool StackActive(bool on, const std::vector<engine::Ref<engine::Material>>& materials,
                   float baseIntensity, float multiplier) const;
  // Writes every modifier of material `index` other than the intensity ones, in
  // collection order (a later one of the same property wins).
  void ApplyStackModifiers(engine::MaterialPropertyBlock& block, int index) const;
  // Collects the enabled modifiers of the panel's direct children again when some
  // modifier changed since the last time.
  void CollectModifiers() const;

  // --- screen grab ---
  // The render queue at which the active panel grabs the screen; -1 for no grab.
  int GrabQueue() const;

  // Orders renderers farthest from the sort origin first: negative when a is farther.
  static int FarToNear(const engine::Ref<engine::Renderer>& a,
                       const engine::Ref<engine::Renderer>& b);

 protected:
  void OnEnable() override;
  void LateUpdate() override;
  void OnDisable() override;
  void OnTransformParentChanged() override;

 private:
  void AuxDisable();
  // The glitch mask pass of a material's tag (3 on, 4 off, -1 none), cached per material.
  int GlitchPass(const engine::Ref<engine::Material>& material);
  static void DestroyNowRT(engine::Ref<engine::RenderTexture>& texture);
  // Splits a projection-view into a rigid view and what remains as the projection;
  // false when that projection is not a number.
  static bool Decompose(const engine::Matrix4x4& projView, engine::Matrix4x4& view,
                        engine::Matrix4x4& proj, bool& ortho);
  // The depth-only copy of a caster material, its properties refreshed on every call.
  const engine::Ref<engine::Material>& ShadowMaterial(
      const engine::Ref<engine::Material>& source, const engine::Ref<engine::Shader>& depthShader);

  static ShowPostPanel* s_Active;
  // Scratch state shared by every panel, used only within one call.
  static std::vector<engine::Ref<engine::Material>> s_Materials;
  static engine::Vector3 s_SortEye;
  static const engine::Vector4 s_FadeOff;
  static const engine::Vector4 s_PerspDepthBias;
  static const int s_CSMDistanceFadeId;

  ShowTimeSource m_ShowTime;
  engine::Ref<engine::RenderTexture> m_DistortRT;
  std::vector<engine::Ref<engine::Renderer>> m_DistortDraw;
  engine::Ref<engine::RenderTexture> m_GlitchRT;
  std::unordered_map<engine::Ref<engine::Material>, int> m_GlitchPass;
  // The stack modifiers collected at m_ModifierVersion (-1: to be collected).
  mutable std::vector<engine::Ref<ShowStackModifier>> m_Modifiers;
  mutable int m_ModifierVersion = -1;
  static std::vector<engine::Ref<engine::Component>> s_ModifierBuffer;
  // The spot shadow: the map, the depth-only copy of each caster material, what was
  // last published, and the light rig's last hand-over (read when the map renders).
  engine::Ref<engine::RenderTexture> m_ShadowMap;
  std::unordered_map<engine::Ref<engine::Material>, engine::Ref<engine::Material>> m_ShadowMats;
  std::array<engine::Matrix4x4, ShadowCascades> m_ShadowMatrices;
  std::array<engine::Vector4, ShadowCascades> m_ShadowUvScaleOffset{};
  bool m_HasShadow = false;
  bool m_ShadowValid = false;
  engine::Matrix4x4 m_ShadowPV = engine::Matrix4x4::zero();
  float m_ShadowTexel = 0;
};

}  // namespace krodu
