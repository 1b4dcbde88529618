#pragma once

#include <algorithm>
#include <array>
#include <string>

#include "engine/core/object.h"
#include "engine/render/command_buffer.h"
#include "engine/render/material.h"
#include "engine/render/pipeline_context.h"
#include "engine/render/render_pass.h"
#include "engine/render/render_texture.h"

namespace krodu {

// The feature bloom: a half-size prefilter, up to four halvings, the upsamples back to
// quarter size and one composite into the camera's image (glow, lookup-table grade and
// colour adjust). Every texture is a temporary taken at camera set-up and returned at
// the end of execution.
class CustomProceesingTY final : public engine::ScriptableRenderPass {
 public:
  explicit CustomProceesingTY(engine::Ref<engine::Material> material);

  // Post material passes.
  static constexpr int PrefilterPass = 0;
  static constexpr int FirstDownsamplePass = 1;
  static constexpr int DownsamplePass = 2;
  static constexpr int UpsamplePass = 3;
  static constexpr int CompositePass = 4;
  static constexpr int CopyPass = 5;

  std::string rt_name;
  int Skip_Iterion = 0;  // 0 to 2 of the 4 smallest levels left out
  bool isRT = false;
  std::array<int, 5> rt_id{};
  std::array<int, 3> rt_id2{};
  int mSourceTextureId;
  int Source_id;
  engine::Ref<engine::Material> mat;
  engine::RenderTargetIdentifier source;
  engine::RenderTextureDescriptor descriptor;
  engine::RenderTextureDescriptor Updescriptor;

  // The index of the smallest level (2 to 4).
  int smallestLevel() const { return 4 - std::clamp(Skip_Iterion, 0, 2); }

  void OnCameraSetup(engine::CommandBuffer& cmd, engine::RenderingData& data) override;
  void Execute(engine::ScriptableRenderContext& context, engine::RenderingData& data) override;
  void OnCameraCleanup(engine::CommandBuffer& /*cmd*/) override {}
};

}  // namespace krodu
