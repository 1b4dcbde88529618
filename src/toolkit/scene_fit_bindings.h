#pragma once

namespace krodu {

// CameraAutoFix, IgnoreParentScale, UIShow3D, FpsUI, SceneObjectEvent and PhysicUtil,
// under the names the scripts use.
void BindSceneFit();

}  // namespace krodu
