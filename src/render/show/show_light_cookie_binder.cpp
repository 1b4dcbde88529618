#include "render/show/show_light_cookie_binder.h"

#include <cmath>

#include "engine/core/scene_object.h"
#include "render/show/show_light.h"

namespace krodu {

KRODU_DEFINE_TYPE(ShowLightCookieBinder, "ShowLightCookieBinder",
                  {.singleInstance = true, .executeInEditMode = true})

bool ShowLightCookieBinder::TryMatch(const std::vector<engine::Ref<ShowLight>>* sorted, int& slot,
                                     engine::Ref<engine::Texture>& cookie, engine::Vector2& size,
                                     engine::Vector2& offset) {
  slot = -1;
  cookie = nullptr;
  size = {1, 1};
  offset = {0, 0};
  CurrentMatch.clear();
  if (!sorted || Entries.empty()) return false;
  const float c = std::cos(MatchAngle * 0.017453292f);
  const float d2Max = MatchDistance * MatchDistance;
  for (const Entry& e : Entries) {
    if (!engine::IsAlive(e.Source) || !engine::IsAlive(e.Cookie) || !e.Source->sceneObject() ||
        !e.Source->sceneObject()->activeInHierarchy())
      continue;
    const engine::Vector3 at = e.Source->position();
    int best = -1;
    float bestD2 = 0;
    for (std::size_t s = 0; s < sorted->size(); ++s) {
      const ShowLight* light = (*sorted)[s].get();
      if (!engine::IsAlive(light) || light->Type == ShowLight::LightKind::Directional) continue;
      const float d2 = (light->transform()->position() - at).sqrMagnitude();
      if (d2 > d2Max) continue;
      if (light->Type == ShowLight::LightKind::Spot &&
          engine::Vector3::Dot(light->transform()->forward(), e.Source->forward()) < c)
        continue;
      if (best < 0 || d2 < bestD2) {
        best = static_cast<int>(s);
        bestD2 = d2;
      }
    }
    if (best < 0) continue;
    slot = best;
    cookie = e.Cookie;
    size = e.CookieSize;
    offset = e.CookieOffset;
    CurrentMatch = (*sorted)[best]->name();
    return true;
  }
  return false;
}

}  // namespace krodu
