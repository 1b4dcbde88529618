#include "render/show/show_dynamic_light.h"

#include <algorithm>
#include <cmath>

#include "engine/core/fields.h"
#include "engine/core/transform.h"

namespace krodu {

KRODU_DEFINE_TYPE(ShowDynamicLight, "ShowDynamicLight",
                  {.singleInstance = true, .executeInEditMode = true})

namespace {

// The lux-to-unitless factor of directional-like lights, kept as authored: not pi.
constexpr float kLuxFactor = 3.14f;
constexpr float kPi = 3.1415927f;

std::vector<ShowDynamicLight*>& registry() {
  // Never freed: lights may unregister while statics are torn down.
  static auto* lights = new std::vector<ShowDynamicLight*>();
  return *lights;
}

}  // namespace

ShowDynamicLight::ShowDynamicLight() {
  // The baked flag is private: authored stages set it by name, through the field table.
  static const bool registered = [] {
    engine::Fields::Register<ShowDynamicLight>().Field(
        "m_isBaked", [](const ShowDynamicLight& l) { return l.m_isBaked; },
        [](ShowDynamicLight& l, bool baked) { l.m_isBaked = baked; });
    return true;
  }();
  (void)registered;
}

ShowDynamicLight::~ShowDynamicLight() {
  Unregister();
}

const std::vector<ShowDynamicLight*>& ShowDynamicLight::Registered() {
  return registry();
}

void ShowDynamicLight::OnEnable() {
  auto& lights = registry();
  if (std::find(lights.begin(), lights.end(), this) == lights.end()) lights.push_back(this);
}

void ShowDynamicLight::OnDisable() {
  Unregister();
}

void ShowDynamicLight::OnDestroy() {
  Unregister();
}

void ShowDynamicLight::Unregister() {
  std::erase(registry(), this);
}

bool ShowDynamicLight::IsFollowScale() const {
  return followSystemScale &&
         (type == LightType::Point || type == LightType::Spot || type == LightType::SpotPlus);
}

float ShowDynamicLight::scaleFactor() const {
  const engine::Transform* t = transform();
  if (!IsFollowScale() || !t) return 1;
  const engine::Vector3 s = t->lossyScale();
  return std::max({s.x, s.y, s.z});
}

engine::Color ShowDynamicLight::GetColor() const {
  if (!useColorTemperature) return color;
  engine::Color temperature = ColorTemperatureToRGB(colorTemperature);
  temperature.a = 1;
  return color * temperature;
}

engine::Color ShowDynamicLight::GetColoredLightBrightness() const {
  const float s = scaleFactor();
  engine::Color c = GetColor() * s * s * UnitlessIntensity();
  if (IsDirectionalLike()) c = c * kLuxFactor;
  if ((type == LightType::Spot || type == LightType::SpotPlus) && !axialFalloff) c = c * kLuxFactor;
  return c;
}

float ShowDynamicLight::UnitlessIntensity() const {
  const float i = intensity;
  switch (type) {
    case LightType::Directional:
    case LightType::Rim:
      return lightUnit == LightUnit::Lux ? i / kLuxFactor : i;
    case LightType::Point:
    case LightType::Spot:
      if (lightUnit == LightUnit::Lux) return i * luxAtDistance * luxAtDistance;
      if (lightUnit == LightUnit::Lumen) {
        if (type == LightType::Point) return i / (4 * kPi);
        // Lumen over the cone's solid angle; a closed cone (or any other non-finite
        // result) gives no light rather than infinity or NaN.
        const float u = i / (2 * kPi * (1 - std::cos(spotAngle / 360 * kPi)));
        return std::isfinite(u) ? u : 0.0f;
      }
      return i;
    default:
      return i;
  }
}

engine::Color ShowDynamicLight::ColorTemperatureToRGB(float kelvin) {
  const float t = std::clamp(kelvin, 1000.0f, 15000.0f);
  const float t2 = t * t;
  // The Planckian locus in CIE 1960 (u, v), by its rational approximation.
  const float u = (0.86011773f + 0.00015411826f * t + 1.2864122e-7f * t2) /
                  (1 + 0.0008424202f * t + 7.0814514e-7f * t2);
  const float v = (0.31739873f + 4.2280626e-5f * t + 4.2048168e-8f * t2) /
                  (1 - 2.8974182e-5f * t + 1.6145606e-7f * t2);
  const float d = 2 * u - 8 * v + 4;
  const float x = 3 * u / d;
  const float y = 2 * v / d;
  const float X = x / y;
  const float Y = 1;
  const float Z = (1 - x - y) / y;
  // XYZ to linear sRGB (D65).
  return {3.24097f * X - 1.5373832f * Y - 0.49861076f * Z,
          -0.96924365f * X + 1.8759675f * Y + 0.04155506f * Z,
          0.05563008f * X - 0.20397696f * Y + 1.0569715f * Z, 1};
}

}  // namespace krodu
