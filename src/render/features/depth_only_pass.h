#pragma once

#include <string>

#include "engine/render/culling.h"
#include "engine/render/render_pass.h"

namespace krodu {

// Draws what the fish-shadow light camera culled with the shaders' "CustomDepthOnly"
// pass; renderers whose shader lacks that pass draw nothing.
class DepthOnlyPass final : public engine::ScriptableRenderPass {
 public:
  DepthOnlyPass();

  const std::string shaderTagId = "CustomDepthOnly";
  const std::string profilerTag = "CustomDepthPass";

  void Execute(engine::ScriptableRenderContext& context, engine::RenderingData& data) override;

 private:
  // Made once: every light camera of every frame draws with the same settings.
  engine::DrawingSettings m_Drawing;
  engine::FilteringSettings m_Filtering;
};

}  // namespace krodu
