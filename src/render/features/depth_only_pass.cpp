#include "render/features/depth_only_pass.h"

#include "engine/render/pipeline_context.h"

namespace krodu {

DepthOnlyPass::DepthOnlyPass()
    : ScriptableRenderPass("DepthOnlyPass"),
      m_Drawing(shaderTagId, engine::SortingCriteria::CommonTransparent),
      m_Filtering(engine::FilteringSettings::All()) {
  renderPassEvent = engine::RenderPassEvent::AfterRenderingTransparents;
  m_Drawing.perObjectData = engine::PerObjectData::None;
  m_Filtering.excludeMotionVectorObjects = false;
}

void DepthOnlyPass::Execute(engine::ScriptableRenderContext& context, engine::RenderingData& data) {
  engine::CommandBuffer* cmd = engine::CommandBufferPool::Get(profilerTag);
  // The draw goes through the context, so the scope's opening is flushed before it.
  cmd->BeginSample(profilerTag);
  context.ExecuteCommandBuffer(*cmd);
  cmd->Clear();
  context.DrawRenderers(data.cullResults, m_Drawing, m_Filtering);
  cmd->EndSample(profilerTag);
  context.ExecuteCommandBuffer(*cmd);
  engine::CommandBufferPool::Release(cmd);
}

}  // namespace krodu
