#pragma once

#include "engine/math/math.h"
#include "engine/math/whole.h"
#include "engine/render/render_texture.h"

namespace engine {

// OpenGLES2 comes last so that the other values keep their numbers.
enum class GraphicsDeviceType {
  Null,
  OpenGLES3,
  Vulkan,
  Direct3D11,
  Metal,
  WebGL2,
  Direct3D12,
  OpenGLES2,
};
enum class ColorSpace { Gamma, Linear };
enum class ScreenOrientation { Portrait, PortraitUpsideDown, LandscapeLeft, LandscapeRight };

// What the (recording) device can do. The headless device reports a mobile-class Vulkan
// device with reversed depth; tests change any of it. Reset with the engine.
struct DeviceCapabilities {
  GraphicsDeviceType deviceType = GraphicsDeviceType::Vulkan;
  bool usesReversedZBuffer = true;
  bool graphicsUVStartsAtTop = true;
  bool supportsMotionVectors = true;
  bool supportsComputeShaders = true;
  bool supportsInstancing = true;
  bool supportsIndirectArguments = true;
  int maxComputeWorkGroupSize = 1024;
  int maxTextureSize = 16384;  // the largest side of a texture
  ColorSpace colorSpace = ColorSpace::Linear;
  bool isWebGL = false;
  ScreenOrientation orientation = ScreenOrientation::LandscapeLeft;
  // Formats render textures can't be made in (all others can).
  std::vector<RenderTextureFormat> unsupportedFormats;
  RenderTextureFormat defaultHDRFormat = RenderTextureFormat::DefaultHDR;
  // Display refreshes between presented frames (QualitySettings.vSyncCount).
  int vSyncCount = 1;
};

class Device {
 public:
  static DeviceCapabilities& caps();
  static void ResetCapabilities();
  static bool SupportsRenderTextureFormat(RenderTextureFormat format);
  // The sides a texture may have: 1 up to the device's largest.
  static WholeRange TextureSides();
};

// The player's quality switches read at run time; kept with the device capabilities, so
// they reset with the engine.
class QualitySettings {
 public:
  // 0 presents frames at once (no wait for the display).
  static int vSyncCount() { return Device::caps().vSyncCount; }
  static void set_vSyncCount(int count) { Device::caps().vSyncCount = count; }
};

// The fixed-function side of the device: projection conversion and culling order.
class GL {
 public:
  // The engine's projection (clip depth -1..1, y up) in the device's conventions: depth
  // 0..1, reversed when the device reverses it (OpenGL-class devices keep -1..1), and y
  // flipped when rendering into a texture on a device whose texture origin is at the top.
  static Matrix4x4 GetGPUProjectionMatrix(const Matrix4x4& projection, bool renderIntoTexture);
  // Culling winding flipped (for mirrored views); each draw records it.
  static bool invertCulling;
};

}  // namespace engine
