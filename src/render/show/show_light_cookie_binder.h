#pragma once

#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/transform.h"
#include "engine/math/math.h"
#include "engine/render/texture.h"

namespace krodu {

class ShowLight;

// Gives one recorded light of the light rig a cookie by where it stands: the first
// entry whose source a light stands on (within a distance, and for spot lights an
// angle) lends that light its cookie. Read only on the rig's own object.
class ShowLightCookieBinder final : public engine::Behaviour {
  KRODU_OBJECT(ShowLightCookieBinder, engine::Behaviour)

 public:
  struct Entry {
    engine::Ref<engine::Transform> Source;  // stands where the receiving light stands
    engine::Ref<engine::Texture> Cookie;
    engine::Vector2 CookieSize{1, 1};
    engine::Vector2 CookieOffset{0, 0};
  };

  ShowLightCookieBinder() = default;

  std::vector<Entry> Entries;
  float MatchDistance = 0.05f;  // metres
  float MatchAngle = 3;         // degrees, spot lights
  std::string CurrentMatch;     // the light matched by the last upload; empty when none

  // Compares the lights' own world placement, not where a follow matrix carries them.
  bool TryMatch(const std::vector<engine::Ref<ShowLight>>* sorted, int& slot,
                engine::Ref<engine::Texture>& cookie, engine::Vector2& size,
                engine::Vector2& offset);
};

}  // namespace krodu
