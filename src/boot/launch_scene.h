#pragma once

namespace krodu {

// The first scene, "Launch": one object carrying the start-up component. The soft
// restart loads it again.
void RegisterLaunchScene();

}  // namespace krodu
