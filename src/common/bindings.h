#pragma once

namespace krodu {

// Register the classes of this area for Lua under the names the scripts use; call
// before the environment is made.
void BindTimer();  // Timer, TimerEvent, TimerHandle

}  // namespace krodu
