#include "render/show/show_light_cookie_scroll.h"

#include <cmath>

#include "engine/core/scene_object.h"
#include "engine/core/time.h"
#include "render/show/show_light.h"

namespace krodu {

KRODU_DEFINE_TYPE(ShowLightCookieScroll, "ShowLightCookieScroll",
                  {.singleInstance = true,
                   .executeInEditMode = true,
                   .required = {&ShowLight::StaticType}})

ShowLight* ShowLightCookieScroll::Light() const {
  return engine::IsAlive(m_Light) ? m_Light.get() : nullptr;
}

void ShowLightCookieScroll::OnEnable() {
  m_Light = sceneObject()->GetComponent<ShowLight>();
  m_Base = Light() ? m_Light->CookieOffset : engine::Vector2{0, 0};
  m_Acc = {0, 0};
  m_Last = engine::Time::timeAsDouble();
}

void ShowLightCookieScroll::Update() {
  ShowLight* light = Light();
  if (!light) return;
  const double now = engine::Time::timeAsDouble();
  double dt = now - m_Last;
  m_Last = now;
  // A hitch (or time going back) must not jump the cookie.
  if (dt < 0 || dt > 1) dt = 0;
  const float step = static_cast<float>(dt) * Speed;
  m_Acc.x += Direction.x * step;
  m_Acc.y += Direction.y * step;
  m_Acc.x -= std::floor(m_Acc.x);
  m_Acc.y -= std::floor(m_Acc.y);
  light->CookieOffset = {m_Base.x + m_Acc.x, m_Base.y + m_Acc.y};
}

void ShowLightCookieScroll::OnDisable() {
  // The light may be destroyed before this component is.
  if (ShowLight* light = Light()) light->CookieOffset = m_Base;
}

}  // namespace krodu
