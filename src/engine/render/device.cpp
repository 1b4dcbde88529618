#include "engine/render/device.h"

#include <algorithm>

#include "engine/core/runtime.h"

namespace engine {

bool GL::invertCulling = false;

DeviceCapabilities& Device::caps() {
  static DeviceCapabilities caps;
  static bool hooked = [] {
    Runtime::AddResetHook([] { Device::ResetCapabilities(); });
    return true;
  }();
  (void)hooked;
  return caps;
}

void Device::ResetCapabilities() {
  caps() = DeviceCapabilities{};
  GL::invertCulling = false;
}

WholeRange Device::TextureSides() {
  return {1, std::max(caps().maxTextureSize, 1)};
}

bool Device::SupportsRenderTextureFormat(RenderTextureFormat format) {
  const auto& u = caps().unsupportedFormats;
  return std::find(u.begin(), u.end(), format) == u.end();
}

Matrix4x4 GL::GetGPUProjectionMatrix(const Matrix4x4& projection, bool renderIntoTexture) {
  const auto& c = Device::caps();
  Matrix4x4 p = projection;
  // OpenGL-class devices keep clip depth at -1..1; the others take 0..1:
  // z' = (z + w) / 2, or reversed: z' = (w - z) / 2.
  const bool glDepth = c.deviceType == GraphicsDeviceType::OpenGLES2 ||
                       c.deviceType == GraphicsDeviceType::OpenGLES3 ||
                       c.deviceType == GraphicsDeviceType::WebGL2;
  for (int col = 0; col < 4 && !glDepth; ++col) {
    float z = projection(2, col), w = projection(3, col);
    p(2, col) = c.usesReversedZBuffer ? (w - z) * 0.5f : (z + w) * 0.5f;
  }
  if (renderIntoTexture && c.graphicsUVStartsAtTop)
    for (int col = 0; col < 4; ++col) p(1, col) = -p(1, col);
  return p;
}

}  // namespace engine
