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
#include "engine/kinds/assets.h"
#include "engine/math/math.h"
#include "engine/render/camera.h"
#include "render/show/show_dynamic_light.h"
#include "render/show/show_dynamic_light_curves.h"
#include "render/show/show_light.h"

namespace krodu {

class ShowAttachToBone;
class ShowLightFollow;
class ShowRotateInWorldSpace;

// Lights a show stage: gathers the stage's own light components and writes, once per
// apply, the light arrays and the light cookie that the show shaders read. Recorded
// mode uses the ShowLight children (carried by a ShowLightFollow on this object);
// dynamic mode, taken as soon as one ShowDynamicLight is below, uses those instead.
// Runs after every other late update, and in the editor too.
class ShowLightRig final : public engine::Behaviour {
  KRODU_OBJECT(ShowLightRig, engine::Behaviour)

 public:
  static constexpr int k_MaxLights = 20;
  static constexpr int k_LightsPerPixel = 3;
  static constexpr uint32_t k_CharacterSceneLightLayerMask = 3;

  // The four bytes of a light-layer mask as the shaders read them (written with
  // std::bit_cast, which is what this layout means).
  union IntFloat {
    int32_t Int;
    float Float;
  };

  ShowLightRig();

  engine::Ref<engine::PlayableDirector> Director;
  engine::Ref<engine::Camera> ShowCamera;
  bool NormalizedCurveTime = false;
  engine::Ref<ShowDynamicLightCurves> DynamicLightCurves;
  engine::Ref<engine::Transform> DynamicLightRoot;  // empty: this object's transform

  static bool DebugForceRecordedLights;
  static bool DebugNoFollow;
  static bool DebugNoCookie;
  static float DebugLightScale;
  static bool DiagRequested;
  static const std::string& LastUploadDiag() { return s_LastUploadDiag; }

  // One full upload for show time `time` in seconds.
  void Apply(double time);
  double CurrentTime() const;
  double Duration() const;
  const std::vector<engine::Ref<ShowLight>>& SortedLights() const { return m_Sorted; }

  // Encodes a light-layer mask: small masks as their number, others as their bits.
  static float EncodeLayers(uint32_t mask);

 private:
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
  ShowLightFollow* ActiveFollow() const;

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
  std::vector<engine::Ref<ShowLight>> m_Lights;
  bool m_LightsSearched = false;
  std::vector<engine::Ref<ShowLight>> m_Sorted;
  std::vector<engine::Ref<ShowDynamicLight>> m_DynamicLights;
  bool m_DynamicSearched = false;
  std::vector<engine::Ref<ShowAttachToBone>> m_Attach;
  bool m_AttachSearched = false;
  std::vector<engine::Ref<ShowRotateInWorldSpace>> m_Rotate;
  bool m_RotateSearched = false;
  ShowLightFollow* m_Follow = nullptr;
  std::vector<ShowDynamicLight*> m_DynamicCandidates;  // scratch, kept for its memory
  std::vector<ShowDynamicLight*> m_DynamicAll;
  std::vector<ShowDynamicLight*> m_DynamicActive;
  ShowDynamicLight* m_DynamicDominant = nullptr;
  bool m_DynamicShadow = false;
};

}  // namespace krodu
