#pragma once

#include <array>
#include <string_view>

#include "engine/core/object.h"
#include "engine/render/shader.h"

namespace krodu {

// The effects of the show post-processing. Each id has a material slot of its own, so
// ids that share a shader keep their property values apart.
enum class ShowShader : int {
  Bloom = 0,
  Uber = 1,
  DofOld = 2,
  Dof = 3,  // no effect draws with it; it keeps its slot
  SurfaceBlur = 4,
  MotionBlur = 5,
  RadialBlur = 6,
  GlitchMask = 7,
  LightShaft = 8,
  LightShaftMask = 9,
  AeHistogram = 10,
  AeEye = 11,
  LensFlare = 12,
  ShadowDepth = 13,
  Taa = 14,
  Count = 15,
};

constexpr int ShowShaderCount = static_cast<int>(ShowShader::Count);

// The hidden shaders the effects draw with, found by name once each.
class ShowShaders {
 public:
  ShowShaders() = delete;

  // The shader name of an effect id; "" outside the ids.
  static std::string_view Name(ShowShader id);
  // The shader of an effect id. Only the first call per id searches the registry; a
  // missing shader stays missing until Forget.
  static engine::Ref<engine::Shader> Find(ShowShader id);
  // Drops both caches, so that the next Find searches again.
  static void Forget();

 private:
  static const std::array<std::string_view, ShowShaderCount> s_Names;
  static std::array<engine::Ref<engine::Shader>, ShowShaderCount> s_Found;
  static std::array<bool, ShowShaderCount> s_Searched;
};

}  // namespace krodu
