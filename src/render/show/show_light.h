#pragma once

#include <memory>

#include "engine/anim/animation_curve.h"
#include "engine/anim/gradient.h"
#include "engine/core/component.h"
#include "engine/math/math.h"
#include "engine/render/texture.h"

namespace krodu {

// A light of the show light rig's recorded mode. The rig reads these values (authored
// in the editor or animated by the stage's timeline) and sorts the lights by Priority;
// the light itself keeps no state.
class ShowLight final : public engine::Behaviour {
  KRODU_OBJECT(ShowLight, engine::Behaviour)

 public:
  enum class LightKind : int { Directional = 0, Point = 1, Spot = 2 };

  ShowLight();

  LightKind Type = LightKind::Spot;
  engine::Color Color = engine::Color::white();
  float Intensity = 1;   // times the colour
  float Range = 10;      // point and spot
  float SpotAngle = 30;  // outer cone, full angle in degrees
  float InnerAngle = 0;  // inner cone, full angle; brightness fades out to the outer one
  float Priority = 0;    // lower first: the first is the main light, the only shadow caster
  int LightLayers = 9;   // layers 0 and 3
  bool CastShadow = false;
  engine::Ref<engine::Texture> Cookie;
  engine::Vector2 CookieSize{1, 1};
  engine::Vector2 CookieOffset{0, 0};  // animated to scroll the cookie
  float IntensityMultiplier = 1;       // 0..4 in the editor; never animated by the timeline
  bool UseIntensityCurve = false;
  std::shared_ptr<engine::AnimationCurve> IntensityCurve;  // over show time, in seconds
  bool UseColorGradient = false;
  std::shared_ptr<engine::Gradient> ColorGradient;  // over show progress 0..1
};

}  // namespace krodu
