#pragma once

namespace krodu {

// NativeUtil, AndroidUtil, AppleUtil, Harmony, GlobalObject, GameUtil, FishAnalytics,
// DeviceUtil and WindowsUtil, under the names the scripts use.
void BindPlatform();

}  // namespace krodu
