#pragma once

namespace krodu {

// UITouchPass, UITouchPassFilter, EventTriggerPointer and GraphImage, under the names the
// scripts use; their event handlers stay hidden.
void BindUiInput();

}  // namespace krodu
