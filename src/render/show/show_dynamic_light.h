#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/component.h"
#include "engine/math/math.h"
#include "engine/render/texture.h"

namespace krodu {

// A light of the show light rig's dynamic mode, in physical units, with an optional
// colour temperature. Runs in the editor too, so that the rig sees it there; every
// enabled one is in Registered.
class ShowDynamicLight final : public engine::Behaviour {
  KRODU_OBJECT(ShowDynamicLight, engine::Behaviour)

 public:
  enum class LightType : int {
    Directional = 0,
    Point = 1,
    Spot = 2,
    Rim = 3,
    Rectangle = 4,
    SpotPlus = 5
  };
  enum class ShadowType : int { None = 0, RealTime = 1, Visibility = 2 };
  enum class LightUnit : int { Unitless = 0, Lumen = 1, Candela = 2, Lux = 3 };
  // How the light takes part in light baking.
  enum class BakingMode : int { Realtime = 0, Mixed = 1, Baked = 2 };

  ShowDynamicLight();
  ~ShowDynamicLight() override;

  int Priority = 0;  // higher sorts first
  LightType type = LightType::Directional;
  bool followSystemScale = false;  // point and spot kinds: intensity and range follow scale
  float intensity = 1;             // in lightUnit
  engine::Color color = engine::Color::white();  // filter colour
  bool useColorTemperature = false;
  float colorTemperature = 6500;  // kelvin
  int lightCookieType = 0;        // 0 cookie texture; 1 light function (not supported)
  engine::Ref<engine::Texture> cookie;
  engine::Vector2 cookieSize{1, 1};
  engine::Vector2 cookieOffset{0, 0};
  uint32_t lightLayerMask = 0xFFFFFFFFu;
  float range = 1;
  float falloffExponent = 0;
  bool axialFalloff = true;  // spot and spot-plus
  float innerAngle = 0;      // degrees
  float spotAngle = 30;      // outer cone, full angle in degrees
  float innerRadius = 0;
  float outerRadius = 1;
  ShadowType shadow = ShadowType::None;
  BakingMode mode = BakingMode::Realtime;
  LightUnit lightUnit = LightUnit::Unitless;
  float luxAtDistance = 1;  // point and spot: the distance a lux value is given at
  int ShadowSplitIndex = -1;

  // The enabled dynamic lights, in the order they were enabled.
  static const std::vector<ShowDynamicLight*>& Registered();

  // Authored as "m_isBaked" (see the field table); only read here.
  bool isBaked() const { return m_isBaked; }
  bool IsFollowScale() const;
  // The largest component of the object's world scale when the light follows scale, else 1.
  float scaleFactor() const;
  bool IsDirectionalLike() const {
    return type == LightType::Directional || type == LightType::Rim;
  }

  engine::Color GetColor() const;
  // The colour the shaders take: colour times scale squared times the unitless intensity.
  engine::Color GetColoredLightBrightness() const;
  float GetRange() const { return range * scaleFactor(); }
  float GetInnerRadius() const { return innerRadius * scaleFactor(); }
  float GetOuterRadius() const { return outerRadius * scaleFactor(); }

 protected:
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  float UnitlessIntensity() const;
  // Kelvin to a linear colour along the Planckian locus; not clamped to 0..1.
  static engine::Color ColorTemperatureToRGB(float kelvin);
  void Unregister();

  bool m_isBaked = false;
};

}  // namespace krodu
