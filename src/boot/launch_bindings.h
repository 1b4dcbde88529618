#pragma once

namespace krodu {

// Launch and AutomationBootstrap, under the names the scripts use.
void BindBoot();

}  // namespace krodu
