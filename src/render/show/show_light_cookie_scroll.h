#pragma once

#include "engine/core/component.h"
#include "engine/math/math.h"

namespace krodu {

class ShowLight;

// Scrolls the cookie of the ShowLight on the same object: its offset moves along
// Direction at Speed offset units per game second, wrapped to 0..1, and goes back to
// where it was when the component is disabled. Runs in the editor too.
class ShowLightCookieScroll final : public engine::Behaviour {
  KRODU_OBJECT(ShowLightCookieScroll, engine::Behaviour)

 public:
  ShowLightCookieScroll() = default;

  engine::Vector2 Direction{1, 0};
  float Speed = 1;

 protected:
  void OnEnable() override;
  void Update() override;
  void OnDisable() override;

 private:
  // The light still there, or null.
  ShowLight* Light() const;

  engine::Ref<ShowLight> m_Light;
  engine::Vector2 m_Base{0, 0};
  engine::Vector2 m_Acc{0, 0};
  double m_Last = 0;
};

}  // namespace krodu
