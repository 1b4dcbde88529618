#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/anim/animation_curve.h"
#include "engine/anim/gradient.h"
#include "engine/anim/playable_director.h"
#include "engine/core/component.h"
#include "engine/core/transform.h"
#include "engine/math/math.h"
#include "engine/render/camera.h"
#include "engine/render/pipeline_context.h"
#include "engine/render/texture.h"
#include "render/show/show_dynamic_light.h"
#include "render/show/show_dynamic_light_curves.h"
#include "render/show/show_light.h"
#include "render/show/show_timeline.h"

namespace krodu {

class ShowAttachToBone;
class ShowLightFollow;
class ShowRotateInWorldSpace;

// Lights a show stage: gathers the stage's own light components and writes, once per
// apply, the light arrays, the light cookie and the frame globals (fog, exposure,
// colour matrices, environment, time) that the show shaders read, and hands the shadow
// matrix to the active post panel. Recorded mode uses the ShowLight children (carried
// by a ShowLightFollow on this object); dynamic mode, taken as soon as one
// ShowDynamicLight is below, uses those instead. Runs after every other late update
// (so after the post panel has claimed Active), and in the editor too.
class ShowLightRig final : public engine::Behaviour {
  KRODU_OBJECT(ShowLightRig, engine::Behaviour)

 public:
  static constexpr int k_MaxLights = 20;
  static constexpr int k_LightsPerPixel = 3;
  static constexpr uint32_t k_CharacterSceneLightLayerMask = 3;
  static constexpr const char* k_LightLayers = "_ENABLE_LIGHTLAYERS";
  static constexpr float k_SpotShadowNear = 0.1f;

  // A constant global texture.
  struct TextureProp {
    std::string Name;  // the global shader property
    engine::Ref<engine::Texture> Texture;
  };

  // The four bytes of a light-layer mask as the shaders read them (written with
  // std::bit_cast, which is what this layout means).
  union IntFloat {
    int32_t Int;
    float Float;
  };

  ShowLightRig();

  engine::Ref<engine::PlayableDirector> Director;  // empty: the one on this object
  engine::Ref<engine::Camera> ShowCamera;          // empty: every game camera and the scene view
  // The timeline's idle loop: after the intro the idle section [LoopIdleStart,
  // LoopIdleEnd) repeats IdleLoopsBeforeAction times, then the special idle
  // [LoopActionStart, LoopActionEnd) plays once and the idle resumes.
  float LoopIdleStart = 0, LoopIdleEnd = 0, LoopActionStart = 0, LoopActionEnd = 0;
  int IdleLoopsBeforeAction = 1;  // at least 1

  bool FogEnable = false;
  engine::Color FogColor{1, 1, 1, 1};  // HDR; alpha unused
  float FogIntensityMultiplier = 1;    // 0..4
  bool UseFogCurve = false;
  std::shared_ptr<engine::AnimationCurve> FogIntensityCurve;
  bool UseFogGradient = false;
  std::shared_ptr<engine::Gradient> FogColorGradient;
  float FogNear = 0;
  float FogFar = 100;
  float FogHeight = 0;    // relative to the rig
  float FogBottom = -10;  // relative to the rig

  float Exposure = 0;        // EV
  float ExposureOffset = 0;  // EV, -8..8; applies under auto exposure too
  bool UseExposureCurve = false;
  std::shared_ptr<engine::AnimationCurve> ExposureCurve;
  float VFXBrightnessScale = 1;       // 0..4
  float VFXBrightnessMultiplier = 1;  // 0..4
  bool UseVFXBrightnessCurve = false;
  std::shared_ptr<engine::AnimationCurve> VFXBrightnessCurve;
  bool NormalizedCurveTime = false;  // sample the curves over progress 0..1

  engine::Ref<engine::Texture> EnvTexture;
  engine::Color EnvIntensity{1, 1, 1, 1};  // HDR; rgb used
  float EnvIntensityMultiplier = 1;        // 0..4
  bool UseEnvCurve = false;
  std::shared_ptr<engine::AnimationCurve> EnvIntensityCurve;
  bool UseEnvGradient = false;
  std::shared_ptr<engine::Gradient> EnvColorGradient;
  float EnvRotation = 0;  // degrees about the vertical axis, 0..360
  float EnvMipLevels = 6;
  bool EnvNormalized = true;
  engine::Vector4 EnvAtlasScaleOffset{0.4375f, 0.4375f, 0.5f, 0.5f};
  std::vector<engine::Vector4> EnvSH;  // empty: the coefficients are left alone

  // The main light's shadow sphere: ShadowCenter is relative to the rig, or a world
  // offset from ShadowFollow when that is set; ShadowDepth reaches each way along a
  // directional light.
  engine::Ref<engine::Transform> ShadowFollow;
  engine::Vector3 ShadowCenter{0, 0, 0};
  float ShadowRadius = 2;
  float ShadowDepth = 20;

  engine::Ref<ShowDynamicLightCurves> DynamicLightCurves;
  engine::Ref<engine::Transform> DynamicLightRoot;  // empty: this object's transform
  std::vector<TextureProp> Textures;
  // During the intro these renderers draw with their materials alone (their property
  // blocks are dropped), so no animated default flashes before the first clip.
  std::vector<engine::Ref<engine::Renderer>> IntroOwnMaterial;
  std::vector<IntroProperties> IntroOwnProperties;
  // Blend time of the bones' pose and the property-block colours across a cut; 0: cut.
  float CrossFadeTime = 0.3f;  // at least 0
  // Show times whose passing starts a blend; empty: the loop's idle start, idle end and
  // special idle end.
  std::vector<float> CrossFadePoints;

  static bool DebugForceRecordedLights;
  static bool DebugNoShadow;
  static bool DebugNoFollow;
  static bool DebugNoCookie;
  static float DebugLightScale;
  static bool DiagRequested;
  static const std::string& LastUploadDiag() { return s_LastUploadDiag; }
  // One apply that leaves a report of the dynamic upload in LastUploadDiag.
  void DiagUpload();

  // One full upload for show time `time` in seconds.
  void Apply(double time);
  double CurrentTime() const;
  double Duration() const;
  const std::vector<engine::Ref<ShowLight>>& SortedLights() const { return m_Sorted; }

  // The shadow to render: the projection-view from world space to the shadow's clip
  // space and its texel value (an orthographic shadow's half extent, or -sqrt(2) / m00
  // of a perspective one). False, with the zero matrix and 0, when there is none.
  bool ShadowMatrix(engine::Matrix4x4& projView, float& texel);
  engine::Vector3 ShadowCenterWorld() const;

  // Encodes a light-layer mask: small masks as their number, others as their bits.
  static float EncodeLayers(uint32_t mask);

 protected:
  void Awake() override;
  void OnEnable() override;
  // The play time and the timeline loop.
  void Update() override;
  // The intro resets, the cross-fade, then the apply.
  void LateUpdate() override;
  void OnDisable() override;

 private:
  void StepLoop();
  void SetDirectorTime(double time);
  void ApplyIntro(double now);
  void ResetIntroProperties(const IntroProperties& entry);
  bool FadeTriggered(double prev, double now) const;
  void CrossFade(double now);

  void OnBeginCamera(engine::ScriptableRenderContext& context,
                     const engine::Ref<engine::Camera>& camera);
  void ApplyConstantTextures();
  void ApplyFog(double t);
  void ApplyExposure(double t);
  void ApplyEnvironment(double t);
  void HandOffShadow();
  void ApplyTimeAndFrame(double time);

  bool DynamicShadowMatrix(engine::Matrix4x4& projView, float& texel) const;
  static engine::Matrix4x4 SnappedOrtho(const engine::Vector3& center,
                                        const engine::Vector3& forward, const engine::Vector3& up,
                                        float r, float depth);
  static float ShadowTexelNdc();

  using Slots = std::array<engine::Vector4, k_MaxLights>;
  struct Buffers {
    Slots position, intensity, direction, shadow;
  };
  static Buffers& Arrays();
  static void EmptySlot(int s);
  void PublishArrays(int total, int perPixel) const;

  bool DynamicMode();
  float EvalCurve(const std::shared_ptr<engine::AnimationCurve>& curve, double time,
                  float fallback) const;
  engine::Color EvalGradient(const std::shared_ptr<engine::Gradient>& gradient, double time) const;
  engine::Ref<ShowLightFollow> ActiveFollow() const;

  void UploadLights(double time);
  void UploadCookie();
  void UploadCookieFor(int slot, ShowLight& light, const engine::Ref<engine::Texture>& cookie,
                       engine::Vector2 size, engine::Vector2 offset);
  static void NoCookie();

  void ApplyBoneFollowers();
  void UploadDynamicLights();
  void SetDynamicLightData(ShowDynamicLight& light, int slot, bool enableShadow,
                           int32_t& visibility);
  bool SetupDynamicCookie(ShowDynamicLight& light, int slot);
  void WriteDiag(std::size_t found, uint32_t mask, int n, int characters, bool cookieDone);

  static std::string s_LastUploadDiag;
  std::string m_DiagHead;

  double m_LastTime = -1;
  double m_PlayTime = 0;    // seconds of play
  int m_IdleLoops = 0;      // idle passes since the special idle
  double m_PrevLoopT = -1;  // the player's time after the last loop step; -1: none
  ShowCrossFade m_Fade;
  double m_FadePrevTime = -1;  // show time of the last cross-fade step; -1: none
  engine::Matrix4x4 m_PrevViewProj;
  bool m_HasPrevViewProj = false;
  int m_BeginCameraToken = 0;  // 0: not subscribed
  std::vector<engine::Ref<ShowLight>> m_Lights;
  bool m_LightsSearched = false;
  std::vector<engine::Ref<ShowLight>> m_Sorted;
  std::vector<engine::Ref<ShowDynamicLight>> m_DynamicLights;
  bool m_DynamicSearched = false;
  std::vector<engine::Ref<ShowAttachToBone>> m_Attach;
  bool m_AttachSearched = false;
  std::vector<engine::Ref<ShowRotateInWorldSpace>> m_Rotate;
  bool m_RotateSearched = false;
  // Kept from an apply to the cameras, which may come after either is destroyed.
  engine::Weak<ShowLightFollow> m_Follow;
  // Scratch of one dynamic upload, emptied as it ends; kept for their memory.
  std::vector<ShowDynamicLight*> m_DynamicCandidates;
  std::vector<ShowDynamicLight*> m_DynamicAll;
  std::vector<ShowDynamicLight*> m_DynamicActive;
  engine::Weak<ShowDynamicLight> m_DynamicDominant;
  bool m_DynamicShadow = false;
};

}  // namespace krodu
