#include "render/features/taa_settings.h"

#include <algorithm>

#include "engine/core/runtime.h"
#include "engine/core/scene_object.h"
#include "engine/render/device.h"
#include "engine/render/pipeline_asset.h"

namespace krodu {

KRODU_DEFINE_TYPE(TAAProfileGroup, "TAAProfileGroup")
KRODU_DEFINE_TYPE(TAACameraDetector, "TAACameraDetector",
                  {.executeInEditMode = true, .required = {&engine::Camera::StaticType}})

using engine::Camera;
using engine::Ref;

// --- settings ---

std::shared_ptr<TAAQualitySettings> TAAQualitySettings::Clone() const {
  return std::make_shared<TAAQualitySettings>(*this);
}

void TAAQualitySettings::CopyFrom(const TAAQualitySettings& other) {
  *this = other;
}

namespace {

std::shared_ptr<TAAQualitySettings> Tier(bool enable, bool antiGhosting, bool sharpenFilter,
                                         bool motionVector, float sharpenStrength, float blend,
                                         int haltonCount) {
  auto s = std::make_shared<TAAQualitySettings>();
  s->enable = enable;
  s->enableAntiGhosting = antiGhosting;
  s->useBlurSharpenFilter = sharpenFilter;
  s->useMotionVector = motionVector;
  s->stability = 1;
  s->sharpenStrength = sharpenStrength;
  s->blend = blend;
  s->HaltonSequenceCount = haltonCount;
  s->jitterScale = 1;
  return s;
}

}  // namespace

TAAProfileGroup::TAAProfileGroup()
    : Object(std::string(DefaultFileName)),
      Ultra(Tier(true, true, true, true, 0.75f, 0.8f, 256)),
      High(Tier(true, true, true, true, 0.75f, 0.8f, 128)),
      Medium(Tier(false, true, true, false, 0.8f, 0.75f, 64)),
      Low(Tier(false, false, false, false, 0, 0.8f, 32)) {}

// --- the detector ---

Ref<Camera> TAACameraDetector::overlayCamera;
Ref<Camera> TAACameraDetector::baseCamera;
const TAACameraDetector* TAACameraDetector::switchedBy_ = nullptr;

void TAACameraDetector::ResetShared() {
  overlayCamera = nullptr;
  baseCamera = nullptr;
  switchedBy_ = nullptr;
}

std::shared_ptr<TAAQualitySettings> TAACameraDetector::GetSourceSetting() const {
  if (!engine::IsAlive(taaProfileGroup)) return nullptr;
  const TAAProfileGroup& g = *taaProfileGroup;
  return ByQualityLevel(pipelineName, g.Ultra, g.High, g.Medium, g.Low, g.Low);
}

std::shared_ptr<TAAQualitySettings> TAACameraDetector::GetCurrentSetting() const {
  auto source = GetSourceSetting();
  return source ? source->Clone() : nullptr;
}

Ref<Camera> TAACameraDetector::FindBaseCamera(const Ref<Camera>& overlay) {
  for (const auto& camera : Camera::allCameras()) {
    auto data = engine::GetOrAddCameraData(*camera);
    if (!data || data->renderType != engine::CameraRenderType::Base) continue;
    const auto& stack = data->cameraStack;
    if (std::find(stack.begin(), stack.end(), overlay) != stack.end()) return camera;
  }
  return nullptr;
}

void TAACameraDetector::RemoveAA(Camera& camera, engine::UniversalCameraData* data) {
  originalAA = data ? data->antialiasing : engine::AntialiasingMode::None;
  wasSet = camera.allowMSAA;
  camera.allowMSAA = false;
  if (data && !(currentTAASetting && currentTAASetting->BlendTAA))
    data->antialiasing = engine::AntialiasingMode::None;
  OpenTAA = true;
  switchedBy_ = this;
}

void TAACameraDetector::ResetAA() {
  // Another detector's values would overwrite what the base camera had before.
  if (switchedBy_ == this) {
    if (engine::IsAlive(baseCamera)) {
      baseCamera->allowMSAA = wasSet;
      if (auto data = engine::GetCameraData(*baseCamera)) data->antialiasing = originalAA;
    }
    baseCamera = nullptr;
    switchedBy_ = nullptr;
  }
  OpenTAA = false;
  isCurrentSettingInitialized = false;
}

void TAACameraDetector::Awake() {
  static const bool hooked = [] {
    engine::Runtime::AddResetHook([] { ResetShared(); });
    return true;
  }();
  (void)hooked;
  currentTAASetting = nullptr;
  auto asset = engine::GraphicsSettings::currentRenderPipeline();
  pipelineName = asset ? asset->name() : std::string();
}

void TAACameraDetector::Update() {
  if (!engine::Device::caps().supportsMotionVectors) {
    ResetAA();
    set_enabled(false);
    OpenTAA = false;
    return;
  }
  if (!engine::IsAlive(taaProfileGroup)) {
    isCurrentSettingInitialized = false;
    return;
  }
  if (!isCurrentSettingInitialized) {
    currentTAASetting = GetCurrentSetting();
    isCurrentSettingInitialized = true;
  }
  if (!engine::IsAlive(overlayCamera)) {
    overlayCamera = sceneObject() ? sceneObject()->GetComponent<Camera>() : nullptr;
    if (!engine::IsAlive(overlayCamera)) {
      overlayCamera = nullptr;
      return;
    }
  }
  cameraData = engine::GetCameraData(*overlayCamera);
  if (engine::IsAlive(baseCamera)) return;
  switchedBy_ = nullptr;  // the camera it switched off is gone
  // A camera without pipeline data renders as a base camera.
  const bool overlay = cameraData && cameraData->renderType == engine::CameraRenderType::Overlay;
  baseCamera = overlay ? FindBaseCamera(overlayCamera) : overlayCamera;
  if (baseCamera) RemoveAA(*baseCamera, engine::GetCameraData(*baseCamera).get());
}

void TAACameraDetector::OnDisable() {
  ResetAA();
}

void TAACameraDetector::OnDestroy() {
  ResetAA();
}

}  // namespace krodu
