#pragma once

#include <string>
#include <string_view>

#include "engine/core/component.h"
#include "engine/math/math.h"
#include "engine/render/camera.h"
#include "engine/render/components.h"
#include "engine/render/compute.h"
#include "engine/render/material.h"
#include "engine/render/pipeline_data.h"

namespace krodu {

// Screen-space planar reflection for its camera: each frame it decides whether the
// device and the quality tier allow it, follows the plane's height and prepares the
// camera (depth texture on, MSAA off on the base camera when asked). The custom post
// feature reads enableSSPR and runs the compute pass with this component's values.
//
// A device or tier that rules it out makes the component disable itself; nothing
// enables it again.
class SSPRSetting final : public engine::Behaviour {
  KRODU_OBJECT(SSPRSetting, engine::Behaviour)

 public:
  enum class ResolutionScale { Full = 1, TwoThirds = 2, Half = 3, OneThird = 4 };

  engine::Ref<engine::MeshRenderer> _targetPlaneRendererer;
  engine::Ref<engine::Material> mat;
  engine::Ref<engine::Camera> baseCamera;
  bool MSAARest = false;
  engine::Ref<engine::Camera> MainCamera;
  bool wasSet = false;
  std::string pipelineName;
  bool enableSSPR = false;
  bool HighReflect = true;
  bool MiddleReflect = false;
  bool LowReflect = false;
  bool RTHDR = true;
  bool HighHDR = true;
  bool MiddleHDR = false;
  bool LowHDR = false;
  float MainResoultion = 1;
  float ScaleResolutionHigh = 1;
  float ScaleResolutionMid = 1;
  float ScaleResolutionLow = 1;
  float BlurSize = 0;
  float HighBlurSize = 0;
  float LowBlurSize = 0;
  float MiddleBlurSize = 0;
  ResolutionScale _resolutionScale = ResolutionScale::TwoThirds;
  float PlaneHeight = 0;
  float AddPlaneHeight = 0;
  float HorizontalReflectionPlaneHeightWS = 0.01f;
  float FadeOutScreenBorderWidthVerticle = 0.25f;    // 0.01 to 1
  float FadeOutScreenBorderWidthHorizontal = 0.35f;  // 0.01 to 1
  float ScreenLRStretchIntensity = 4;                // 0 to 8
  float ScreenLRStretchThreshold = 0.7f;             // -1 to 1
  engine::Color TintColor{1, 1, 1, 1};
  bool ApplyFillHoleFix = true;
  engine::Ref<engine::ComputeShader> cs;

  // The per-tier values for a pipeline asset's name (the Ultra tier always reflects).
  bool ShouldEnableReflection(std::string_view pipelineName) const;
  bool GetHDR(std::string_view pipelineName) const;
  float ScaleResoultion(std::string_view pipelineName) const;
  float GetBlurSize(std::string_view pipelineName) const;
  static float GetScaleValue(ResolutionScale scale);
  // The kernels write packed 32-bit integers, which only these devices offer.
  static bool ShouldSSPR();

  // Gives the base camera its MSAA back and switches the plane's keyword off.
  void ResetAA();
  // The first enabled base camera whose stack holds `camera`; none when there is none.
  static engine::Ref<engine::Camera> FindBaseCamera(const engine::Ref<engine::Camera>& camera);
  // Remembers the camera's MSAA switch and turns it off (only with MSAARest on).
  void RemoveAA(engine::UniversalCameraData* data, engine::Camera& camera);

 protected:
  void OnEnable() override;
  void Update() override;
  void OnDisable() override;
  void OnDestroy() override;
};

}  // namespace krodu
