#pragma once

#include "engine/core/component.h"
#include "engine/math/math.h"
#include "engine/render/camera.h"
#include "engine/render/material.h"
#include "engine/render/render_texture.h"
#include "engine/render/shader.h"

namespace krodu {

// A camera image effect: a quarter-size prefilter, one blur pair and a composite of the
// glow over the image.
class UnlitMobileBloom final : public engine::Behaviour, public engine::ImageEffect {
  KRODU_OBJECT(UnlitMobileBloom, engine::Behaviour)

 public:
  static constexpr const char* kShaderName = "Dovrin/ImageEffect/Unlit/MobileBloom";
  static constexpr const char* kMenuPath = "Dovrin/ImageEffect/Unlit/UnlitMobileBloom";

  UnlitMobileBloom() = default;

  engine::Ref<engine::Shader> BloomShader;
  engine::Ref<engine::Material> BloomMaterial;  // made from the shader, hidden, not saved
  engine::RenderTextureFormat rtFormat = engine::RenderTextureFormat::Default;
  engine::Color colorMix{1, 1, 1, 1};
  float threshold = 0.25f;  // 0 to 1
  float intensity = 0.75f;  // 0 to 2.5
  float BlurSize = 1;       // 0.2 to 1

  // Whether the bloom shader can run here.
  bool Supported() const;

  void OnRenderImage(const engine::Ref<engine::RenderTexture>& source,
                     const engine::Ref<engine::RenderTexture>& destination) override;

 protected:
  void Start() override;
  void OnDisable() override;

 private:
  // Finds the shader and makes the material; false (and the component disabled) when
  // the shader is missing or unsupported.
  bool CheckResources();
};

// A camera image effect: a blur pyramid of 1 to 5 steps sized from the screen, then a
// composite of the glow over the image.
class MobileBloom final : public engine::Behaviour, public engine::ImageEffect {
  KRODU_OBJECT(MobileBloom, engine::Behaviour)

 public:
  MobileBloom() = default;

  int NumberOfPasses = 3;  // 1 to 5
  float BlurAmount = 2;    // 0 to 5; 0 takes the single-step path
  engine::Color BloomColor{1, 1, 1, 1};
  float BloomAmount = 1;        // 0 to 5
  float BloomThreshold = 0.2f;  // 0 to 1
  engine::Ref<engine::Material> material;

  static int BlurAmountID();
  static int BloomColorID();
  static int BloomAmountID();
  static int ThresholdID();
  static int BloomTexID();

  // Without a material, or on a screen too small for the pyramid, the image is copied
  // unchanged.
  void OnRenderImage(const engine::Ref<engine::RenderTexture>& source,
                     const engine::Ref<engine::RenderTexture>& destination) override;
};

}  // namespace krodu
