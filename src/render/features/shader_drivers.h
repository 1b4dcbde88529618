#pragma once

#include <memory>

#include "engine/anim/gradient.h"
#include "engine/core/component.h"
#include "engine/core/scene_object.h"
#include "engine/math/math.h"
#include "engine/render/material.h"
#include "engine/render/render_texture.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"

namespace krodu {

// Puts "_ReverseModel" back to 0 every frame, whatever set it meanwhile.
class UpdateRotNum final : public engine::Behaviour {
  KRODU_OBJECT(UpdateRotNum, engine::Behaviour)

 public:
  UpdateRotNum() = default;

 protected:
  void Update() override;
};

// Bakes a stepped colour gradient into a 255 x 1 lookup texture for the grey/flash
// shaders ("_GradientTexture") and drives their "_OPENFLASH_ON" switch.
class ToggleGray final : public engine::Behaviour {
  KRODU_OBJECT(ToggleGray, engine::Behaviour)

 public:
  static constexpr int kWidth = 255;
  static constexpr const char* k_Keyword = "_OPENFLASH_ON";

  ToggleGray() = default;

  bool isGray = false;
  std::shared_ptr<engine::Gradient> gradient = std::make_shared<engine::Gradient>();
  engine::Ref<engine::Texture2D> gradientTexture;

 protected:
  void Start() override;
  void Update() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  // The gradient's colour at texel i, as the half-float texel stores it: comparing with
  // the unrounded colour would find a difference, and rewrite the texture, every frame.
  engine::Color Wanted(int i) const;
};

// Keeps a UI image's effect material in step with its own fields: the values are taken
// from the material once when enabled and written back every frame from then on.
class UIEffectShader final : public engine::Behaviour {
  KRODU_OBJECT(UIEffectShader, engine::Behaviour)

 public:
  UIEffectShader() = default;

  engine::Ref<engine::Material> material;
  engine::Vector4 MainTex_ST{1, 1, 0, 0};
  engine::Vector4 MaskMap_ST{1, 1, 0, 0};
  engine::Vector4 MaskMap2_ST{1, 1, 0, 0};
  engine::Vector4 DistortTex_ST{1, 1, 0, 0};
  float DistortMain = 0;      // 0 to 1
  float DistortDissolve = 0;  // 0 to 1
  engine::Vector4 NoiseTex_ST{1, 1, 0, 0};
  float EdgeStrength = 0;  // 0 to 0.5
  float EdgeWidth = 0;     // 0 to 1
  float Dissolve = 0;      // 0 to 1

 protected:
  void OnEnable() override;
  void Update() override;

 private:
  // Which groups of values the material carries, by its shader and switches.
  bool HasNoiseDissolve() const;
  bool HasMaskMap2() const;
  bool HasDistort() const;
};

// Renders its camera with a replacement shader into a single-channel integer texture
// that a plane's material shows as "_Shadow".
class MobileFastShadow final : public engine::Behaviour {
  KRODU_OBJECT(MobileFastShadow, engine::Behaviour)

 public:
  static constexpr int kWidth = 1280;
  static constexpr int kHeight = 720;

  MobileFastShadow() = default;

  engine::Ref<engine::SceneObject> plane;
  engine::Ref<engine::RenderTexture> shadowRT;  // made on wake; never freed here
  engine::Ref<engine::Shader> replaceShader;

 protected:
  void Awake() override;
};

// Marks an object that carries a video player, for the tools that look for one.
class VideoPreview final : public engine::Behaviour {
  KRODU_OBJECT(VideoPreview, engine::Behaviour)

 public:
  VideoPreview() = default;
};

}  // namespace krodu
