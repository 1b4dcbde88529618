#pragma once

#include <vector>

#include "engine/core/component.h"
#include "engine/render/camera.h"
#include "engine/render/pipeline_context.h"

namespace krodu {

// Keeps the camera on its object out of the pipeline's frames: the camera is switched
// off when a frame's rendering begins and given back the state it had at that moment
// when the frame ends, so it is on only between frames (where other code may still
// render it on demand).
class CameraCulling final : public engine::Behaviour {
  KRODU_OBJECT(CameraCulling, engine::Behaviour)

 public:
  CameraCulling() = default;

  engine::Ref<engine::Camera> TargetCamera;
  bool IsCameraSrcEnable = true;
  bool HasRegistCameraCallback = false;

 protected:
  void OnEnable() override;
  void OnDisable() override;

 private:
  void Unsubscribe();
  void OnBeginFrame(engine::ScriptableRenderContext& context,
                    const std::vector<engine::Ref<engine::Camera>>& cameras);
  void OnEndFrame(engine::ScriptableRenderContext& context,
                  const std::vector<engine::Ref<engine::Camera>>& cameras);

  int m_BeginToken = 0;
  int m_EndToken = 0;
};

}  // namespace krodu
