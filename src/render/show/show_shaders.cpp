#include "render/show/show_shaders.h"

namespace krodu {

namespace {

bool InRange(ShowShader id) {
  const int i = static_cast<int>(id);
  return i >= 0 && i < ShowShaderCount;
}

}  // namespace

const std::array<std::string_view, ShowShaderCount> ShowShaders::s_Names = {
    "Hidden/Show/Bloom",            // Bloom
    "Hidden/Show/Uber",             // Uber
    "Hidden/Show/DofOld",           // DofOld
    "Hidden/Show/DofOld",           // Dof
    "Hidden/Show/Post",             // SurfaceBlur
    "Hidden/Show/Post",             // MotionBlur
    "Hidden/Show/Post",             // RadialBlur
    "Hidden/Show/Post",             // GlitchMask
    "Hidden/Show/Post",             // LightShaft
    "Hidden/Show/Post",             // LightShaftMask
    "Hidden/Show/Post",             // AeHistogram
    "Hidden/Show/Post",             // AeEye
    "Hidden/Show/LensFlare",        // LensFlare
    "Hidden/Show/SpotShadowDepth",  // ShadowDepth
    "Hidden/Show/TAA",              // Taa
};
std::array<engine::Ref<engine::Shader>, ShowShaderCount> ShowShaders::s_Found;
std::array<bool, ShowShaderCount> ShowShaders::s_Searched{};

std::string_view ShowShaders::Name(ShowShader id) {
  return InRange(id) ? s_Names[static_cast<std::size_t>(id)] : std::string_view();
}

engine::Ref<engine::Shader> ShowShaders::Find(ShowShader id) {
  if (!InRange(id)) return nullptr;
  const auto i = static_cast<std::size_t>(id);
  if (!s_Searched[i]) {
    s_Searched[i] = true;
    s_Found[i] = engine::Shader::Find(s_Names[i]);
  }
  return s_Found[i];
}

void ShowShaders::Forget() {
  s_Found.fill(nullptr);
  s_Searched.fill(false);
}

}  // namespace krodu
