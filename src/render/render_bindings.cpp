#include "render/render_bindings.h"

#include "engine/lua/bind.h"
#include "render/features/camera_culling.h"
#include "render/features/shader_drivers.h"
#include "render/show/mobile_bloom.h"

namespace krodu {

void BindRender() {
  static bool done = false;
  if (done) return;
  done = true;
  using engine::lua::Class;
  // Binding a component class lists its type, so scripts can add one by type handle.
  Class<CameraCulling, engine::Behaviour>("CameraCulling");
  Class<MobileBloom, engine::Behaviour>("MobileBloom")
      .Field("NumberOfPasses", &MobileBloom::NumberOfPasses)
      .Field("BlurAmount", &MobileBloom::BlurAmount)
      .Field("BloomColor", &MobileBloom::BloomColor)
      .Field("BloomAmount", &MobileBloom::BloomAmount)
      .Field("BloomThreshold", &MobileBloom::BloomThreshold)
      .Field("material", &MobileBloom::material);
  Class<MobileFastShadow, engine::Behaviour>("MobileFastShadow")
      .Field("plane", &MobileFastShadow::plane)
      .Field("replaceShader", &MobileFastShadow::replaceShader);
}

}  // namespace krodu
