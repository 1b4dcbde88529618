#pragma once

#include <string>

#include "engine/render/command_buffer.h"
#include "engine/render/compute.h"
#include "engine/render/pipeline_context.h"
#include "engine/render/render_pass.h"
#include "engine/render/render_texture.h"
#include "render/features/sspr_setting.h"

namespace krodu {

// The screen-space planar reflection: compute kernels mirror the camera's image about
// the setting's plane into a reduced-size texture (optionally blurred, holes filled),
// published as the global texture "_SSRPRelfect". Its three textures are temporaries
// of one camera's frame.
class SSPRPass final : public engine::ScriptableRenderPass {
 public:
  SSPRPass();

  static constexpr int SHADER_NUMTHREAD_X = 8;
  static constexpr int SHADER_NUMTHREAD_Y = 8;
  static const int _SSPR_ColorRT_pid;
  static const int _SSPR_PackedDataRT_pid;
  static const int _CopyBlur_pid;

  engine::RenderTargetIdentifier _SSPR_ColorRT_rti;
  engine::RenderTargetIdentifier _SSPR_PackedDataRT_rti;
  engine::RenderTargetIdentifier _CopyBlur_rti;
  // Both set by the custom post feature before each enqueue.
  engine::Ref<engine::ComputeShader> cs;
  engine::Ref<SSPRSetting> sSPRSetting;
  std::string pipelineName;  // read when the pass is made

  // The reflection's size from the screen's (not the camera target's), in single
  // precision and rounded up to whole thread groups.
  int GetRTHeight() const;
  int GetRTWidth() const;

  void Configure(engine::CommandBuffer& cmd,
                 const engine::RenderTextureDescriptor& target) override;
  void Execute(engine::ScriptableRenderContext& context, engine::RenderingData& data) override;
  void OnCameraCleanup(engine::CommandBuffer& cmd) override;

 private:
  bool blurTaken_ = false;  // this camera's configuration took the blur copy
};

}  // namespace krodu
