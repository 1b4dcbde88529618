#include "render/features/instance_custom_post.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "engine/core/log.h"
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
  // The anti-aliasing settings with their two passes (InitTAA) and the screen-space
  // reflection pass (InitSSPR) are made here, in this order, once they exist.
}

void InstanceCustomPost::InitBloom() {
  if (!engine::IsAlive(material.PostBloommaterial)) {
    engine::Log::Error("请放入后处理材质球");
    return;
  }
  Postmat = material.PostBloommaterial;
  // The bloom pass is made here with Postmat, at 550, once it exists.
}

void InstanceCustomPost::InitDepthOnly() {
  onlyPass = std::make_unique<DepthOnlyPass>();
  onlyPass->renderPassEvent = engine::RenderPassEvent::AfterRenderingTransparents;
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
  // The camera's anti-aliasing detector and reflection setting are looked up here.

  ChooseBloom(data);

  // Then the screen-space reflection pass for a camera whose enabled reflection setting
  // asks for it, and the anti-aliasing passes for a camera whose detector has them on
  // (a camera without an anti-aliasing shader ends its handling there), and last the
  // sweep of cameras not rendered for more than 10 frames; each arrives with its code.
}

void InstanceCustomPost::ChooseBloom(const engine::RenderingData& data) {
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
  if (v.AutoIterations.value())
    ApplyIterationsByResolution(data.cameraData.cameraTargetDescriptor.height);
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
  // The bloom pass takes its level skip (the automatic rule's answer, else SkipBloom)
  // and its render-texture mode (RTRender) here and is queued, once it exists.
}

int InstanceCustomPost::ApplyIterationsByResolution(int targetHeight) {
  const int half = std::max(targetHeight / 2, 1);
  const float blurSize =
      bloomVolumeTY ? bloomVolumeTY->BlurSize.value() : BloomVolumeTY::DefaultBlurSize;
  const float s = blurSize + std::log2(static_cast<float>(half)) - 8.0f;
  const int i = static_cast<int>(std::floor(s));
  if (engine::IsAlive(Postmat)) Postmat->SetFloat(kSampleScale, s + 0.5f - static_cast<float>(i));
  return 4 - std::clamp(i, 2, 4);
}

}  // namespace krodu
