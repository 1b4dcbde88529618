#include "render/features/instance_custom_post.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "engine/core/log.h"
#include "engine/core/scene_object.h"
#include "engine/math/whole.h"
#include "engine/render/shader.h"

namespace krodu {

KRODU_DEFINE_TYPE(InstanceCustomPost, "InstanceCustomPost")

namespace {

const int kPrefilterOffs = engine::PropertyToID("_PrefilterOffs");
const int kIntensity = engine::PropertyToID("_Intensity");
const int kBloomColor = engine::PropertyToID("_BloomColor");
const int kPostExposure = engine::PropertyToID("_PostExposure");
const int kCurv = engine::PropertyToID("_Curv");
const int kSampleScale = engine::PropertyToID("_SampleScale");
const int kLutTex = engine::PropertyToID("_LutTex");
const int kOpenLut = engine::PropertyToID("_OpenLut");
const int kOpenCalpeon = engine::PropertyToID("_OpenCalpeon");

constexpr std::string_view kCustomBloom = "_CUSTOMBLOOM";
constexpr std::string_view kRenderRT = "_RENDERRT_ON";
constexpr std::string_view kOpenLutKeyword = "_OPENLUT_ON";
constexpr std::string_view kAdjustKeyword = "_CALPEONADJUST_ON";

}  // namespace

InstanceCustomPost::InstanceCustomPost() : InstanceCustomPost("InstanceCustomPost") {}

InstanceCustomPost::InstanceCustomPost(std::string name)
    : ScriptableRendererFeature(std::move(name)) {
  engine::VolumeManager::instance().Register<BloomVolumeTY>();
}

void InstanceCustomPost::Create() {
  InitBloom();
  InitDepthOnly();
  InitTAA();
  InitSSPR();
}

void InstanceCustomPost::Dispose() {
  if (tAASetting) tAASetting->Release();
}

void InstanceCustomPost::InitBloom() {
  if (!engine::IsAlive(material.PostBloommaterial)) {
    engine::Log::Error("请放入后处理材质球");
    return;
  }
  Postmat = material.PostBloommaterial;
  customProceesingTY = std::make_unique<CustomProceesingTY>(Postmat);
  customProceesingTY->renderPassEvent = engine::RenderPassEvent::BeforeRenderingPostProcessing;
}

void InstanceCustomPost::InitDepthOnly() {
  onlyPass = std::make_unique<DepthOnlyPass>();
  onlyPass->renderPassEvent = engine::RenderPassEvent::AfterRenderingTransparents;
}

void InstanceCustomPost::InitTAA() {
  // A feature made again (the renderer came back) frees what the last one held first.
  if (tAASetting) tAASetting->Release();
  tAASetting = std::make_unique<InstanceCustomStruct::TAASetting>();
}

void InstanceCustomPost::InitSSPR() {
  SSPR = std::make_unique<SSPRPass>();
  SSPR->renderPassEvent = engine::RenderPassEvent::AfterRenderingTransparents;
}

bool InstanceCustomPost::IsLightCamera(const engine::Camera& camera) {
  const std::string_view name = camera.name();
  if (!name.starts_with(LightCameraPrefix)) return false;
  // The id's decimal text in a local buffer: cameras are matched every frame.
  char digits[16];
  const auto [end, error] =
      std::to_chars(std::begin(digits), std::end(digits), camera.GetInstanceID());
  if (error != std::errc()) return false;
  return name.substr(LightCameraPrefix.size()) ==
         std::string_view(digits, static_cast<std::size_t>(end - digits));
}

void InstanceCustomPost::AddRenderPasses(engine::ScriptableRenderer& renderer,
                                         engine::RenderingData& data) {
  const engine::Ref<engine::Camera>& camera = data.cameraData.camera;
  if (!engine::IsAlive(camera)) return;
  if (IsLightCamera(*camera)) {
    renderer.EnqueuePass(onlyPass.get());
    return;
  }

  stack = engine::VolumeManager::instance().stack();
  bloomVolumeTY = stack ? stack->GetComponent<BloomVolumeTY>() : nullptr;
  engine::SceneObject* object = camera->sceneObject();
  TAAoverlayCamera = object ? object->GetComponent<TAACameraDetector>() : nullptr;
  if (!engine::IsAlive(TAAoverlayCamera)) TAAoverlayCamera = nullptr;
  SSPRSettingCamera = object ? object->GetComponent<SSPRSetting>() : nullptr;
  if (!engine::IsAlive(SSPRSettingCamera)) SSPRSettingCamera = nullptr;

  ChooseBloom(renderer, data);
  ChooseSSPR(renderer);

  if (!ChooseTAA(renderer, data)) return;
  if (tAASetting) tAASetting->Sweep();
}

void InstanceCustomPost::ChooseSSPR(engine::ScriptableRenderer& renderer) {
  SSPRSetting* setting = SSPRSettingCamera.get();
  if (!SSPR || !setting || !setting->enabled() || !setting->enableSSPR) return;
  // Without its compute shader the setting gets no reflection pass.
  if (!engine::IsAlive(setting->cs)) return;
  SSPR->sSPRSetting = SSPRSettingCamera;
  SSPR->cs = setting->cs;
  renderer.EnqueuePass(SSPR.get());
}

bool InstanceCustomPost::ChooseTAA(engine::ScriptableRenderer& renderer,
                                   const engine::RenderingData& data) {
  const TAACameraDetector* detector = TAAoverlayCamera.get();
  if (!tAASetting || !detector || !detector->OpenTAA || !detector->currentTAASetting ||
      !detector->enabled() || !detector->currentTAASetting->enable)
    return true;
  if (!tAASetting->getShader(*detector)) return false;
  // A shader that gives no material leaves the camera without anti-aliasing; the sweep
  // still runs.
  tAASetting->Apply(renderer, data, *detector->currentTAASetting);
  return true;
}

void InstanceCustomPost::ChooseBloom(engine::ScriptableRenderer& renderer,
                                     const engine::RenderingData& data) {
  if (!data.cameraData.postProcessEnabled || !bloomVolumeTY ||
      !(bloomVolumeTY->Intensity.value() > 0)) {
    engine::Shader::DisableKeyword(kCustomBloom);
    return;
  }
  // Without a post material there is no bloom, and the keyword stays as it was.
  if (!engine::IsAlive(Postmat)) return;
  engine::Shader::EnableKeyword(kCustomBloom);
  const BloomVolumeTY& v = *bloomVolumeTY;
  Postmat->SetFloat(kPrefilterOffs, v.PrefilterOffs.value());
  Postmat->SetFloat(kIntensity, v.Intensity.value());
  Postmat->SetColor(kBloomColor, v.BloomColor.value());
  Postmat->SetFloat(kPostExposure, v.PostExposure.value());
  Postmat->SetVector(
      kCurv, {v.Threshold.value(), v.MinThreshold.value(), v.MinThresholdInsensity.value(), 0});
  int skip = v.SkipBloom.value();
  if (v.AutoIterations.value())
    skip = ApplyIterationsByResolution(data.cameraData.cameraTargetDescriptor.height);
  else
    Postmat->SetFloat(kSampleScale, v.SampleScale.value());
  if (engine::IsAlive(v.Lut.value())) {
    Postmat->SetTexture(kLutTex, v.Lut.value());
    Postmat->EnableKeyword(kOpenLutKeyword);
    Postmat->SetInt(kOpenLut, 1);
  } else {
    Postmat->DisableKeyword(kOpenLutKeyword);
    Postmat->SetInt(kOpenLut, 0);
  }
  Postmat->SetKeyword(kAdjustKeyword, v.OpenAdjustColor.value());
  Postmat->SetInt(kOpenCalpeon, v.OpenAdjustColor.value() ? 1 : 0);
  if (v.RTRender.value())
    engine::Shader::EnableKeyword(kRenderRT);
  else
    engine::Shader::DisableKeyword(kRenderRT);
  if (!customProceesingTY) return;
  customProceesingTY->Skip_Iterion = skip;
  customProceesingTY->isRT = v.RTRender.value();
  renderer.EnqueuePass(customProceesingTY.get());
}

int InstanceCustomPost::ApplyIterationsByResolution(int targetHeight) {
  const int half = std::max(targetHeight / 2, 1);
  const float blurSize =
      bloomVolumeTY ? bloomVolumeTY->BlurSize.value() : BloomVolumeTY::DefaultBlurSize;
  const float s = blurSize + std::log2(static_cast<float>(half)) - 8.0f;
  const int i = engine::ToWhole(s, engine::Rounding::Down,
                                {std::numeric_limits<int>::min(), std::numeric_limits<int>::max()});
  if (engine::IsAlive(Postmat)) Postmat->SetFloat(kSampleScale, s + 0.5f - static_cast<float>(i));
  return 4 - std::clamp(i, 2, 4);
}

}  // namespace krodu
