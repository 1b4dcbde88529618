#include "render/features/custom_processing_ty.h"

#include <algorithm>

#include "engine/render/forward_renderer.h"
#include "render/features/common_draw.h"

namespace krodu {

using engine::CommandBuffer;
using engine::FilterMode;
using engine::RenderTargetIdentifier;

namespace {

const int kBloomTex = engine::PropertyToID("_BloomTex");

int HalfUp(int size) {
  return std::max((size + 1) / 2, 1);
}

}  // namespace

CustomProceesingTY::CustomProceesingTY(engine::Ref<engine::Material> material)
    : ScriptableRenderPass("CustomProceesingTY"),
      rt_name("_GrabRenderPass"),
      mSourceTextureId(engine::PropertyToID("_SourceTexture")),
      Source_id(engine::PropertyToID("_SourceTexTemp")),
      mat(std::move(material)) {
  renderPassEvent = engine::RenderPassEvent::BeforeRenderingPostProcessing;
  rt_id[0] = engine::PropertyToID(rt_name);
  for (int k = 1; k < 5; ++k)
    rt_id[static_cast<std::size_t>(k)] = engine::PropertyToID(rt_name + std::to_string(k));
  for (int k = 0; k < 3; ++k)
    rt_id2[static_cast<std::size_t>(k)] = engine::PropertyToID(rt_name + std::to_string(k) + "up");
}

void CustomProceesingTY::OnCameraSetup(CommandBuffer& cmd, engine::RenderingData& data) {
  const auto& cd = data.cameraData;
  source = cd.renderer ? cd.renderer->cameraColorTarget() : RenderTargetIdentifier::CameraTarget();
  descriptor = cd.cameraTargetDescriptor;
  descriptor.depthBufferBits = 0;
  descriptor.msaaSamples = 1;
  const int w = descriptor.width;
  const int h = descriptor.height;

  engine::RenderTextureDescriptor copy = descriptor;
  // The packed float format keeps values above 1 for the composite.
  copy.colorFormat =
      isRT ? engine::RenderTextureFormat::Default : engine::RenderTextureFormat::RGB111110Float;
  cmd.GetTemporaryRT(Source_id, copy, FilterMode::Point);

  descriptor.colorFormat = engine::RenderTextureFormat::Default;
  descriptor.sRGB = true;
  descriptor.width = std::max(w / 2, 1);
  descriptor.height = std::max(h / 2, 1);
  cmd.GetTemporaryRT(rt_id[0], descriptor, FilterMode::Point);
  Updescriptor = descriptor;

  const int last = smallestLevel();
  for (int k = 1; k <= last; ++k) {
    descriptor.width = HalfUp(descriptor.width);
    descriptor.height = HalfUp(descriptor.height);
    cmd.GetTemporaryRT(rt_id[static_cast<std::size_t>(k)], descriptor, FilterMode::Point);
    if (k < last) {
      Updescriptor.width = HalfUp(Updescriptor.width);
      Updescriptor.height = HalfUp(Updescriptor.height);
      cmd.GetTemporaryRT(rt_id2[static_cast<std::size_t>(k - 1)], Updescriptor,
                         FilterMode::Bilinear);
    }
  }
}

void CustomProceesingTY::Execute(engine::ScriptableRenderContext& context,
                                 engine::RenderingData& /*data*/) {
  CommandBuffer* cmd = engine::CommandBufferPool::Get("CustomPostProcessing");
  const int last = smallestLevel();
  auto level = [&](int k) { return rt_id[static_cast<std::size_t>(k)]; };
  auto up = [&](int k) { return rt_id2[static_cast<std::size_t>(k)]; };

  CommonDraw::Draw(*cmd, source, Source_id, mat, mSourceTextureId, CopyPass);
  CommonDraw::Draw(*cmd, source, level(0), mat, mSourceTextureId, PrefilterPass);
  for (int i = 0; i < last; ++i)
    CommonDraw::Draw(*cmd, level(i), level(i + 1), mat, mSourceTextureId,
                     i == 0 ? FirstDownsamplePass : DownsamplePass);
  cmd->SetGlobalTexture(kBloomTex, level(last - 1));
  CommonDraw::Draw(*cmd, level(last), up(last - 2), mat, mSourceTextureId, UpsamplePass);
  for (int m = last - 2; m >= 1; --m) {
    cmd->SetGlobalTexture(kBloomTex, level(m));
    CommonDraw::Draw(*cmd, up(m), up(m - 1), mat, mSourceTextureId, UpsamplePass);
  }
  // The composite takes the glow as its source and the scene copy as "_BloomTex".
  cmd->SetGlobalTexture(kBloomTex, Source_id);
  CommonDraw::Draw(*cmd, up(0), source, mat, mSourceTextureId, CompositePass);

  for (int k = 0; k <= last; ++k) cmd->ReleaseTemporaryRT(level(k));
  for (int k = 0; k <= last - 2; ++k) cmd->ReleaseTemporaryRT(up(k));
  cmd->ReleaseTemporaryRT(Source_id);
  context.ExecuteCommandBuffer(*cmd);
  cmd->Clear();
  engine::CommandBufferPool::Release(cmd);
}

}  // namespace krodu
