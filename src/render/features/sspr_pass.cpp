#include "render/features/sspr_pass.h"

#include <algorithm>
#include <cmath>

#include "engine/core/screen.h"
#include "engine/core/transform.h"
#include "engine/render/device.h"
#include "engine/render/forward_renderer.h"
#include "engine/render/pipeline_asset.h"

namespace krodu {

using engine::CommandBuffer;
using engine::RenderTargetIdentifier;
using engine::RenderTextureFormat;

const int SSPRPass::_SSPR_ColorRT_pid = engine::PropertyToID("_MobileSSPR_ColorRT");
const int SSPRPass::_SSPR_PackedDataRT_pid = engine::PropertyToID("_MobileSSPR_PackedDataRT");
const int SSPRPass::_CopyBlur_pid = engine::PropertyToID("_CopyBlur_pid");

namespace {

const int kRTSize = engine::PropertyToID("_RTSize");
const int kPlaneHeight = engine::PropertyToID("_HorizontalPlaneHeightWS");
const int kFadeVertical = engine::PropertyToID("_FadeOutScreenBorderWidthVerticle");
const int kFadeHorizontal = engine::PropertyToID("_FadeOutScreenBorderWidthHorizontal");
const int kCameraDirection = engine::PropertyToID("_CameraDirection");
const int kStretchIntensity = engine::PropertyToID("_ScreenLRStretchIntensity");
const int kStretchThreshold = engine::PropertyToID("_ScreenLRStretchThreshold");
const int kBlurSize = engine::PropertyToID("_BlurSize");
const int kFinalTintColor = engine::PropertyToID("_FinalTintColor");
const int kVPMatrix = engine::PropertyToID("_VPMatrix");
const int kHashRT = engine::PropertyToID("HashRT");
const int kColorRT = engine::PropertyToID("ColorRT");
const int kPackedDataRT = engine::PropertyToID("PackedDataRT");
const int kCameraDepth = engine::PropertyToID("_CameraDepth");
const int kCameraTexture = engine::PropertyToID("_CameraTexture");
const int kReflection = engine::PropertyToID("_SSRPRelfect");

// A side in whole thread groups: first a texture side the device can make (a NaN, zero or
// negative side is the least), then up to the next multiple of the group, so 8 at least.
int GroupedSide(float side, int group) {
  const engine::WholeRange sides = engine::Device::TextureSides();
  const int most = std::max(sides.most / group * group, group);
  const int whole = engine::ToWhole(side, engine::Rounding::Up, {sides.least, most});
  return (whole + group - 1) / group * group;
}

}  // namespace

SSPRPass::SSPRPass()
    : ScriptableRenderPass("SSPRPass"),
      _SSPR_ColorRT_rti(_SSPR_ColorRT_pid),
      _SSPR_PackedDataRT_rti(_SSPR_PackedDataRT_pid),
      _CopyBlur_rti(_CopyBlur_pid) {
  renderPassEvent = engine::RenderPassEvent::AfterRenderingTransparents;
  auto asset = engine::GraphicsSettings::currentRenderPipeline();
  pipelineName = asset ? asset->name() : std::string();
}

int SSPRPass::GetRTHeight() const {
  if (!sSPRSetting) return SHADER_NUMTHREAD_Y;
  // Float throughout: 2/3 of 1080 must land on 720 (in double it rounds up to 728).
  const float scale = SSPRSetting::GetScaleValue(sSPRSetting->_resolutionScale);
  const float height = scale * static_cast<float>(engine::Screen::height()) /
                       sSPRSetting->ScaleResoultion(pipelineName);
  return GroupedSide(height, SHADER_NUMTHREAD_Y);
}

int SSPRPass::GetRTWidth() const {
  const float aspect =
      static_cast<float>(engine::Screen::width()) / static_cast<float>(engine::Screen::height());
  const float width = aspect * static_cast<float>(GetRTHeight());
  return GroupedSide(width, SHADER_NUMTHREAD_X);
}

void SSPRPass::Configure(CommandBuffer& cmd, const engine::RenderTextureDescriptor& target) {
  blurTaken_ = false;
  if (!sSPRSetting) return;
  engine::RenderTextureDescriptor d(GetRTWidth(), GetRTHeight());
  d.depthBufferBits = 0;
  d.sRGB = false;
  d.enableRandomWrite = true;
  const bool hdr =
      sSPRSetting->GetHDR(pipelineName) && target.colorFormat != RenderTextureFormat::ARGB32;
  d.colorFormat = hdr ? RenderTextureFormat::ARGBHalf : RenderTextureFormat::ARGB32;
  cmd.GetTemporaryRT(_SSPR_ColorRT_pid, d);
  blurTaken_ = sSPRSetting->GetBlurSize(pipelineName) > 0;
  if (blurTaken_) cmd.GetTemporaryRT(_CopyBlur_pid, d);
  d.colorFormat = RenderTextureFormat::RInt;
  cmd.GetTemporaryRT(_SSPR_PackedDataRT_pid, d);
}

void SSPRPass::Execute(engine::ScriptableRenderContext& context, engine::RenderingData& data) {
  const auto& camera = data.cameraData.camera;
  if (!engine::IsAlive(cs) || !sSPRSetting || !engine::IsAlive(camera)) return;
  const SSPRSetting& s = *sSPRSetting;
  // Every kernel is found before anything is recorded: a missing one raises and leaves
  // no half-recorded buffer behind.
  const int clear = cs->FindKernel("NonMobilePathClear");
  const int renderHash = cs->FindKernel("NonMobilePathRenderHashRT");
  const int resolve = cs->FindKernel("NonMobilePathResolveColorRT");
  const float blurSize = s.GetBlurSize(pipelineName);
  const bool blur = blurSize > 0 && blurTaken_;
  const int horBlur = blur ? cs->FindKernel("HorBlurColor") : -1;
  const int verBlur = blur ? cs->FindKernel("VerBlurColor") : -1;
  const int fillHoles = s.ApplyFillHoleFix ? cs->FindKernel("FillHoles") : -1;

  const int width = GetRTWidth();
  const int height = GetRTHeight();
  const int gx = width / SHADER_NUMTHREAD_X;
  const int gy = height / SHADER_NUMTHREAD_Y;
  const RenderTargetIdentifier colorTarget = data.cameraData.renderer
                                                 ? data.cameraData.renderer->cameraColorTarget()
                                                 : RenderTargetIdentifier::CameraTarget();
  const RenderTargetIdentifier depthTarget = data.cameraData.renderer
                                                 ? data.cameraData.renderer->cameraDepthTarget()
                                                 : RenderTargetIdentifier::CameraTarget();

  CommandBuffer* cmd = engine::CommandBufferPool::Get("SSPR");
  cmd->SetComputeVectorParam(cs, kRTSize,
                             {static_cast<float>(width), static_cast<float>(height), 0, 0});
  cmd->SetComputeFloatParam(cs, kPlaneHeight, s.HorizontalReflectionPlaneHeightWS + s.PlaneHeight);
  cmd->SetComputeFloatParam(cs, kFadeVertical, s.FadeOutScreenBorderWidthVerticle);
  cmd->SetComputeFloatParam(cs, kFadeHorizontal, s.FadeOutScreenBorderWidthHorizontal);
  const engine::Vector3 forward = camera->transform()->forward();
  cmd->SetComputeVectorParam(cs, kCameraDirection, {forward.x, forward.y, forward.z, 0});
  cmd->SetComputeFloatParam(cs, kStretchIntensity, s.ScreenLRStretchIntensity);
  cmd->SetComputeFloatParam(cs, kStretchThreshold, s.ScreenLRStretchThreshold);
  cmd->SetComputeFloatParam(cs, kBlurSize, blurSize);
  const engine::Color& tint = s.TintColor;
  cmd->SetComputeVectorParam(cs, kFinalTintColor, {tint.r, tint.g, tint.b, tint.a});
  const engine::Matrix4x4 viewProjection =
      engine::GL::GetGPUProjectionMatrix(camera->projectionMatrix(), true) *
      camera->worldToCameraMatrix();
  cmd->SetComputeMatrixParam(cs, kVPMatrix, viewProjection);

  cmd->SetComputeTextureParam(cs, clear, kHashRT, _SSPR_PackedDataRT_rti);
  cmd->SetComputeTextureParam(cs, clear, kColorRT, _SSPR_ColorRT_rti);
  cmd->DispatchCompute(cs, clear, gx, gy, 1);

  cmd->SetComputeTextureParam(cs, renderHash, kHashRT, _SSPR_PackedDataRT_rti);
  cmd->SetComputeTextureParam(cs, renderHash, kCameraDepth, depthTarget);
  cmd->DispatchCompute(cs, renderHash, gx, gy, 1);

  cmd->SetComputeTextureParam(cs, resolve, kCameraTexture, colorTarget);
  cmd->SetComputeTextureParam(cs, resolve, kColorRT, _SSPR_ColorRT_rti);
  cmd->SetComputeTextureParam(cs, resolve, kHashRT, _SSPR_PackedDataRT_rti);
  cmd->DispatchCompute(cs, resolve, gx, gy, 1);

  if (blur) {
    cmd->SetComputeTextureParam(cs, horBlur, kCameraTexture, _SSPR_ColorRT_rti);
    cmd->SetComputeTextureParam(cs, horBlur, kColorRT, _CopyBlur_rti);
    cmd->DispatchCompute(cs, horBlur, gx, gy, 1);
    cmd->SetComputeTextureParam(cs, verBlur, kCameraTexture, _CopyBlur_rti);
    cmd->SetComputeTextureParam(cs, verBlur, kColorRT, _SSPR_ColorRT_rti);
    cmd->DispatchCompute(cs, verBlur, gx, gy, 1);
  }
  if (fillHoles >= 0) {
    cmd->SetComputeTextureParam(cs, fillHoles, kColorRT, _SSPR_ColorRT_rti);
    cmd->SetComputeTextureParam(cs, fillHoles, kPackedDataRT, _SSPR_PackedDataRT_rti);
    cmd->DispatchCompute(cs, fillHoles, (gx + 1) / 2, (gy + 1) / 2, 1);
  }
  cmd->SetGlobalTexture(kReflection, _SSPR_ColorRT_rti);
  context.ExecuteCommandBuffer(*cmd);
  cmd->Clear();
  engine::CommandBufferPool::Release(cmd);
}

void SSPRPass::OnCameraCleanup(CommandBuffer& cmd) {
  cmd.ReleaseTemporaryRT(_SSPR_ColorRT_pid);
  if (blurTaken_) cmd.ReleaseTemporaryRT(_CopyBlur_pid);
  cmd.ReleaseTemporaryRT(_SSPR_PackedDataRT_pid);
  blurTaken_ = false;
}

}  // namespace krodu
