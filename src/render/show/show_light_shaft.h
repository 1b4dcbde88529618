#pragma once

#include <vector>

#include "engine/core/component.h"
#include "engine/math/math.h"
#include "engine/render/components.h"
#include "engine/render/material.h"
#include "engine/render/shader.h"

namespace krodu {

// A source of screen-space light shafts, on a light's object. The show post chain
// samples the scene towards it and adds its shafts into one half-size texture. Runs in
// the editor too; every enabled one is in Instances.
class ShowLightShaft final : public engine::Behaviour {
  KRODU_OBJECT(ShowLightShaft, engine::Behaviour)

 public:
  ShowLightShaft() = default;
  ~ShowLightShaft() override;

  bool UseOcclusion = true;   // "Enable occlusion"
  bool UseBloom = true;       // "Enable bloom"
  float Darkness = 0.5f;      // "Mask darkness", 0..1
  float DepthRange = 2000;    // "Occlusion depth range"
  float Intensity = 1;        // "Intensity"
  float Threshold = 0;        // "Threshold", 0..1
  float MaxBrightness = 100;  // "Max brightness"
  engine::Color TintColor = engine::Color::white();
  // "Direction used for directional lights; all zero = object forward"
  engine::Vector3 OverrideDirection{0, 0, 0};

  // The enabled sources, in the order they were enabled.
  static const std::vector<ShowLightShaft*>& Instances() { return s_Instances; }

 protected:
  void OnEnable() override;
  void OnDisable() override;

 private:
  static std::vector<ShowLightShaft*>& s_Instances;
};

// A renderer that cuts the light shafts where it covers them (particles, geometry):
// drawn into the shaft sample with a mask material made from its own material.
class ShowLightShaftMask final : public engine::Behaviour {
  KRODU_OBJECT(ShowLightShaftMask, engine::Behaviour)

 public:
  ShowLightShaftMask() = default;
  ~ShowLightShaftMask() override;

  float CutoffThreshold = 0.01f;

  // The renderer on the same object, fetched as the mask is enabled.
  const engine::Ref<engine::Renderer>& Renderer() const { return m_Renderer; }
  // The mask material: a copy of the renderer's shared material with `shader` and
  // "_CutOff", made on first need and kept unchanged from then on; null without a
  // renderer, a shader or a shared material.
  engine::Ref<engine::Material> MaskMaterial(const engine::Ref<engine::Shader>& shader);

  // The enabled masks, in the order they were enabled.
  static const std::vector<ShowLightShaftMask*>& Instances() { return s_Instances; }

 protected:
  void OnEnable() override;
  void OnDisable() override;

 private:
  engine::Ref<engine::Renderer> m_Renderer;
  engine::Ref<engine::Material> m_Mask;

  static const int s_CutOff;
  static std::vector<ShowLightShaftMask*>& s_Instances;
};

}  // namespace krodu
