#include "render/features/sspr_setting.h"

#include <algorithm>

#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/render/device.h"
#include "engine/render/pipeline_asset.h"
#include "render/features/quality_level.h"

namespace krodu {

KRODU_DEFINE_TYPE(SSPRSetting, "SSPRSetting",
                  {.executeInEditMode = true, .required = {&engine::Camera::StaticType}})

using engine::Camera;
using engine::Ref;

namespace {

constexpr std::string_view kSSPROn = "_SSPR_ON";

}  // namespace

bool SSPRSetting::ShouldEnableReflection(std::string_view name) const {
  return ByQualityLevel<bool>(name, true, HighReflect, MiddleReflect, LowReflect, false);
}

bool SSPRSetting::GetHDR(std::string_view name) const {
  return ByQualityLevel<bool>(name, RTHDR, HighHDR, MiddleHDR, LowHDR, true);
}

float SSPRSetting::ScaleResoultion(std::string_view name) const {
  return ByQualityLevel<float>(name, MainResoultion, ScaleResolutionHigh, ScaleResolutionMid,
                               ScaleResolutionLow, 1);
}

float SSPRSetting::GetBlurSize(std::string_view name) const {
  return ByQualityLevel<float>(name, BlurSize, HighBlurSize, MiddleBlurSize, LowBlurSize, 0);
}

float SSPRSetting::GetScaleValue(ResolutionScale scale) {
  switch (scale) {
    case ResolutionScale::TwoThirds:
      return 0.6666667f;
    case ResolutionScale::Half:
      return 0.5f;
    case ResolutionScale::OneThird:
      return 0.33333334f;
    case ResolutionScale::Full:
      break;
  }
  return 1;
}

bool SSPRSetting::ShouldSSPR() {
  if (!engine::Device::SupportsRenderTextureFormat(engine::RenderTextureFormat::RInt)) return false;
  switch (engine::Device::caps().deviceType) {
    case engine::GraphicsDeviceType::Direct3D11:
    case engine::GraphicsDeviceType::Direct3D12:
    case engine::GraphicsDeviceType::Vulkan:
      return true;
    default:
      return false;
  }
}

void SSPRSetting::ResetAA() {
  if (baseCamera && MSAARest) {
    if (engine::IsAlive(baseCamera)) baseCamera->allowMSAA = wasSet;
    baseCamera = nullptr;
  }
  if (engine::IsAlive(mat)) mat->DisableKeyword(kSSPROn);
}

Ref<Camera> SSPRSetting::FindBaseCamera(const Ref<Camera>& camera) {
  for (const auto& candidate : Camera::allCameras()) {
    auto data = engine::GetOrAddCameraData(*candidate);
    if (!data || data->renderType != engine::CameraRenderType::Base) continue;
    const auto& stack = data->cameraStack;
    if (std::find(stack.begin(), stack.end(), camera) != stack.end()) return candidate;
  }
  return nullptr;
}

void SSPRSetting::RemoveAA(engine::UniversalCameraData* /*data*/, Camera& camera) {
  // Only the camera's own MSAA switch changes; its pipeline anti-aliasing is left alone.
  if (!MSAARest) return;
  wasSet = camera.allowMSAA;
  camera.allowMSAA = false;
}

void SSPRSetting::OnEnable() {
  auto asset = engine::GraphicsSettings::currentRenderPipeline();
  pipelineName = asset ? asset->name() : std::string();
  MainCamera = sceneObject() ? sceneObject()->GetComponent<Camera>() : nullptr;
  if (!engine::IsAlive(MainCamera)) MainCamera = nullptr;
}

void SSPRSetting::Update() {
  if (!engine::IsAlive(_targetPlaneRendererer)) return;
  PlaneHeight = _targetPlaneRendererer->transform()->position().y + AddPlaneHeight;
  auto takeMaterial = [&] {
    if (!engine::IsAlive(mat)) mat = _targetPlaneRendererer->sharedMaterial();
  };
  if (ShouldSSPR()) {
    enableSSPR = ShouldEnableReflection(pipelineName);
    if (enableSSPR && engine::IsAlive(MainCamera)) {
      auto data = engine::GetOrAddCameraData(*MainCamera);
      data->requiresColorTexture = false;
      data->requiresDepthTexture = true;
      takeMaterial();
      if (MSAARest && !baseCamera) {
        // An overlay camera outside every stack has no base camera to change; the
        // reflection runs without the MSAA change.
        Ref<Camera> base = data->renderType == engine::CameraRenderType::Overlay
                               ? FindBaseCamera(MainCamera)
                               : MainCamera;
        if (base) {
          baseCamera = base;
          RemoveAA(engine::GetOrAddCameraData(*base).get(), *base);
        }
      }
      if (engine::IsAlive(mat)) mat->EnableKeyword(kSSPROn);
      return;
    }
  } else {
    enableSSPR = false;
  }
  takeMaterial();
  set_enabled(false);  // its disable switches the keyword off
}

void SSPRSetting::OnDisable() {
  ResetAA();
}

void SSPRSetting::OnDestroy() {
  ResetAA();
}

}  // namespace krodu
