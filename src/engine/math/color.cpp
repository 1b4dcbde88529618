#include "engine/math/color.h"

#include <cmath>

namespace engine {
namespace {

std::uint8_t ToByte(float c) {
  // Written so that NaN lands on 0.
  const float clamped = c > 0.0f ? (c < 1.0f ? c : 1.0f) : 0.0f;
  return static_cast<std::uint8_t>(std::lround(clamped * 255.0f));
}

}  // namespace

Color Color::linear() const {
  return {mathf::GammaToLinearSpace(r), mathf::GammaToLinearSpace(g), mathf::GammaToLinearSpace(b),
          a};
}

Color Color::gamma() const {
  return {mathf::LinearToGammaSpace(r), mathf::LinearToGammaSpace(g), mathf::LinearToGammaSpace(b),
          a};
}

void Color::RGBToHSV(const Color& rgb, float& h, float& s, float& v) {
  const float max = rgb.maxColorComponent();
  const float min = std::fmin(rgb.r, std::fmin(rgb.g, rgb.b));
  const float delta = max - min;
  v = max;
  s = max > 0.0f ? delta / max : 0.0f;
  if (delta <= 0.0f) {
    h = 0.0f;
    return;
  }
  float sector;
  if (max == rgb.r) {
    sector = (rgb.g - rgb.b) / delta;
  } else if (max == rgb.g) {
    sector = 2.0f + (rgb.b - rgb.r) / delta;
  } else {
    sector = 4.0f + (rgb.r - rgb.g) / delta;
  }
  h = sector / 6.0f;
  if (h < 0.0f) h += 1.0f;
}

Color Color::HSVToRGB(float h, float s, float v) {
  const float scaled = mathf::Repeat(h, 1.0f) * 6.0f;
  const float sector = std::floor(scaled);
  const float f = scaled - sector;
  const float p = v * (1.0f - s);
  const float q = v * (1.0f - s * f);
  const float t = v * (1.0f - s * (1.0f - f));
  switch (static_cast<int>(sector) % 6) {
    case 0:
      return {v, t, p};
    case 1:
      return {q, v, p};
    case 2:
      return {p, v, t};
    case 3:
      return {p, q, v};
    case 4:
      return {t, p, v};
    default:
      return {v, p, q};
  }
}

Color::operator Color32() const {
  return {ToByte(r), ToByte(g), ToByte(b), ToByte(a)};
}

bool ApproxEqual(const Color& x, const Color& y, float eps) {
  return std::fabs(x.r - y.r) <= eps && std::fabs(x.g - y.g) <= eps &&
         std::fabs(x.b - y.b) <= eps && std::fabs(x.a - y.a) <= eps;
}

}  // namespace engine
