#include "render/features/camera_culling.h"

#include "engine/core/scene_object.h"
#include "engine/render/pipeline.h"

namespace krodu {

using engine::RenderPipelineManager;

KRODU_DEFINE_TYPE(CameraCulling, "CameraCulling")

void CameraCulling::OnEnable() {
  if (HasRegistCameraCallback) Unsubscribe();
  TargetCamera = sceneObject()->GetComponent<engine::Camera>();
  if (!engine::IsAlive(TargetCamera)) return;
  // The handlers go with the component's enable: OnDisable (also on destroy) removes
  // them, so `this` never outlives them.
  m_BeginToken = RenderPipelineManager::beginFrameRendering.Add(
      [this](engine::ScriptableRenderContext& context, const auto& cameras) {
        OnBeginFrame(context, cameras);
      });
  m_EndToken = RenderPipelineManager::endFrameRendering.Add(
      [this](engine::ScriptableRenderContext& context, const auto& cameras) {
        OnEndFrame(context, cameras);
      });
  HasRegistCameraCallback = true;
}

void CameraCulling::OnDisable() {
  if (HasRegistCameraCallback) Unsubscribe();
}

void CameraCulling::Unsubscribe() {
  RenderPipelineManager::beginFrameRendering.Remove(m_BeginToken);
  RenderPipelineManager::endFrameRendering.Remove(m_EndToken);
  m_BeginToken = m_EndToken = 0;
  HasRegistCameraCallback = false;
}

void CameraCulling::OnBeginFrame(engine::ScriptableRenderContext&,
                                 const std::vector<engine::Ref<engine::Camera>>&) {
  if (!engine::IsAlive(TargetCamera)) {
    Unsubscribe();
    set_enabled(false);
    return;
  }
  IsCameraSrcEnable = TargetCamera->enabled();
  if (enabled() && TargetCamera->enabled()) TargetCamera->set_enabled(false);
}

void CameraCulling::OnEndFrame(engine::ScriptableRenderContext&,
                               const std::vector<engine::Ref<engine::Camera>>&) {
  if (engine::IsAlive(TargetCamera) && TargetCamera->enabled() != IsCameraSrcEnable)
    TargetCamera->set_enabled(IsCameraSrcEnable);
}

}  // namespace krodu
