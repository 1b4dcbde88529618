#pragma once

namespace krodu {

// CameraCulling, MobileBloom and MobileFastShadow, under the names the scripts use.
void BindRender();

}  // namespace krodu
