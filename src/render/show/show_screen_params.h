#pragma once

#include "engine/render/camera.h"

namespace krodu {

// Publishes "g_ScreenParams" (the render target's pixel size and its reciprocal) for
// every camera as it begins, for the program's shaders.
class ShowScreenParams {
 public:
  ShowScreenParams() = delete;

  // Once per process (again after an engine reset): the camera pre-render callback and
  // the pipeline's begin-camera event publish, and the end of a camera rendered inside
  // another publishes the outer camera's values again, so each camera draws with its own.
  static void Hook();
  // Nothing for a missing camera. A screen camera's size is scaled by the pipeline
  // asset's render scale (a scale within 0.05 of 1 counts as 1).
  static void Upload(const engine::Ref<engine::Camera>& camera);
  // The values Upload publishes for the camera.
  static engine::Vector4 ParamsFor(const engine::Camera& camera);

  static int s_ScreenParams;
  static bool s_Hooked;
};

}  // namespace krodu
