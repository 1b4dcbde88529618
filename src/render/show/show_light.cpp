#include "render/show/show_light.h"

namespace krodu {

KRODU_DEFINE_TYPE(ShowLight, "ShowLight")

ShowLight::ShowLight()
    : IntensityCurve(
          std::make_shared<engine::AnimationCurve>(engine::AnimationCurve::Linear(0, 1, 10, 1))),
      ColorGradient(std::make_shared<engine::Gradient>()) {}

}  // namespace krodu
