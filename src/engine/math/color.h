#ifndef ENGINE_MATH_COLOR_H_
#define ENGINE_MATH_COLOR_H_

#include <cassert>
#include <cstdint>

#include "engine/math/mathf.h"

namespace engine {

struct Color32;

// Floating-point RGBA colour. Built from three values, alpha defaults to 1.
struct Color {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
  float a = 1.0f;

  static constexpr Color white() { return {1.0f, 1.0f, 1.0f, 1.0f}; }
  static constexpr Color black() { return {0.0f, 0.0f, 0.0f, 1.0f}; }
  static constexpr Color red() { return {1.0f, 0.0f, 0.0f, 1.0f}; }
  static constexpr Color green() { return {0.0f, 1.0f, 0.0f, 1.0f}; }
  static constexpr Color blue() { return {0.0f, 0.0f, 1.0f, 1.0f}; }
  static constexpr Color yellow() { return {1.0f, 1.0f, 0.0f, 1.0f}; }
  static constexpr Color cyan() { return {0.0f, 1.0f, 1.0f, 1.0f}; }
  static constexpr Color magenta() { return {1.0f, 0.0f, 1.0f, 1.0f}; }
  static constexpr Color gray() { return {0.5f, 0.5f, 0.5f, 1.0f}; }
  static constexpr Color grey() { return gray(); }
  static constexpr Color clear() { return {0.0f, 0.0f, 0.0f, 0.0f}; }

  constexpr float& operator[](int i) {
    assert(i >= 0 && i < 4);
    return i == 0 ? r : (i == 1 ? g : (i == 2 ? b : a));
  }
  constexpr float operator[](int i) const {
    assert(i >= 0 && i < 4);
    return i == 0 ? r : (i == 1 ? g : (i == 2 ? b : a));
  }

  // All operators work on all four channels, alpha included.
  friend constexpr Color operator+(const Color& x, const Color& y) {
    return {x.r + y.r, x.g + y.g, x.b + y.b, x.a + y.a};
  }
  friend constexpr Color operator-(const Color& x, const Color& y) {
    return {x.r - y.r, x.g - y.g, x.b - y.b, x.a - y.a};
  }
  friend constexpr Color operator*(const Color& x, const Color& y) {
    return {x.r * y.r, x.g * y.g, x.b * y.b, x.a * y.a};
  }
  friend constexpr Color operator*(const Color& c, float s) {
    return {c.r * s, c.g * s, c.b * s, c.a * s};
  }
  friend constexpr Color operator*(float s, const Color& c) { return c * s; }
  friend constexpr Color operator/(const Color& c, float s) {
    return {c.r / s, c.g / s, c.b / s, c.a / s};
  }
  friend constexpr bool operator==(const Color&, const Color&) = default;

  static constexpr Color LerpUnclamped(const Color& x, const Color& y, float t) {
    return x + (y - x) * t;
  }
  static constexpr Color Lerp(const Color& x, const Color& y, float t) {
    return LerpUnclamped(x, y, mathf::Clamp01(t));
  }

  // sRGB-encoded to linear and back; alpha is left alone.
  Color linear() const;
  Color gamma() const;
  // Perceived luminance of the RGB channels.
  constexpr float grayscale() const { return 0.299f * r + 0.587f * g + 0.114f * b; }
  constexpr float maxColorComponent() const {
    const float m = r > g ? r : g;
    return m > b ? m : b;
  }

  // Hue, saturation and value all in [0, 1]; the hue of a grey is 0.
  static void RGBToHSV(const Color& rgb, float& h, float& s, float& v);
  // Hue wraps; the result is opaque.
  static Color HSVToRGB(float h, float s, float v);

  // Lossy: clamps to [0, 1] and rounds to the nearest byte.
  explicit operator Color32() const;
};

// Packed 8-bit RGBA colour. Built from three values, alpha defaults to 255.
struct Color32 {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;

  constexpr operator Color() const { return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f}; }

  friend constexpr bool operator==(const Color32&, const Color32&) = default;
};

bool ApproxEqual(const Color& x, const Color& y, float eps = 1e-4f);

}  // namespace engine

#endif  // ENGINE_MATH_COLOR_H_
