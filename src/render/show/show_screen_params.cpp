#include "render/show/show_screen_params.h"

#include <algorithm>
#include <cmath>

#include "engine/core/runtime.h"
#include "engine/render/device.h"
#include "engine/render/forward_renderer.h"
#include "engine/render/graphics.h"
#include "engine/render/pipeline.h"
#include "engine/render/pipeline_asset.h"

namespace krodu {

int ShowScreenParams::s_ScreenParams = engine::PropertyToID("g_ScreenParams");
bool ShowScreenParams::s_Hooked = false;

engine::Vector4 ShowScreenParams::ParamsFor(const engine::Camera& camera) {
  float w = static_cast<float>(camera.pixelWidth());
  float h = static_cast<float>(camera.pixelHeight());
  const auto asset = engine::GraphicsSettings::currentRenderPipeline();
  if (engine::IsAlive(asset) && !camera.targetTexture) {
    float s = asset->renderScale;
    if (std::fabs(1 - s) < 0.05f) s = 1;
    const engine::WholeRange sides = engine::Device::TextureSides();
    w = static_cast<float>(engine::ToWhole(s * w, engine::Rounding::Down, sides));
    h = static_cast<float>(engine::ToWhole(s * h, engine::Rounding::Down, sides));
  }
  w = std::max(w, 1.0f);
  h = std::max(h, 1.0f);
  return {w, h, 1 / w, 1 / h};
}

void ShowScreenParams::Upload(const engine::Ref<engine::Camera>& camera) {
  if (!engine::IsAlive(camera)) return;
  engine::Graphics::globals().SetVector(s_ScreenParams, ParamsFor(*camera));
}

void ShowScreenParams::Hook() {
  static const bool resets = [] {
    // An engine reset drops every handler; the next Hook adds them again.
    engine::Runtime::AddResetHook([] { s_Hooked = false; });
    return true;
  }();
  (void)resets;
  if (s_Hooked) return;
  s_Hooked = true;
  using engine::RenderPipelineManager;
  engine::Camera::onPreRender.Add(&Upload);
  RenderPipelineManager::beginCameraRendering.Add(
      [](engine::ScriptableRenderContext&, const engine::Ref<engine::Camera>& camera) {
        Upload(camera);
      });
  RenderPipelineManager::endCameraRendering.Add(
      [](engine::ScriptableRenderContext&, const engine::Ref<engine::Camera>&) {
        const engine::CameraFrame* outer =
            engine::RenderPipeline::outerFrame(engine::RenderPipeline::currentFrame());
        if (outer) Upload(outer->camera);
      });
}

}  // namespace krodu
