#pragma once

#include <vector>

#include "engine/math/color.h"

namespace engine {

// A colour at a place (0..1) of a gradient; its alpha is not used.
struct GradientColorKey {
  Color color = Color::white();
  float time = 0;

  constexpr GradientColorKey() = default;
  constexpr GradientColorKey(const Color& color, float time) : color(color), time(time) {}
  friend constexpr bool operator==(const GradientColorKey&, const GradientColorKey&) = default;
};

// An alpha at a place (0..1) of a gradient.
struct GradientAlphaKey {
  float alpha = 1;
  float time = 0;

  constexpr GradientAlphaKey() = default;
  constexpr GradientAlphaKey(float alpha, float time) : alpha(alpha), time(time) {}
  friend constexpr bool operator==(const GradientAlphaKey&, const GradientAlphaKey&) = default;
};

enum class GradientMode {
  Blend = 0,  // interpolates between the two keys around the place
  Fixed = 1,  // takes the first key at or after the place: bands of solid colour
};

// A colour gradient: colour keys and alpha keys, each list sorted by place and evaluated
// on its own, so the two can have keys at different places. A plain value, held by
// shared pointer where a component owns one.
class Gradient {
 public:
  static constexpr int kMaxKeys = 8;

  // White and opaque from 0 to 1, with a key of each kind at both ends.
  Gradient();

  const std::vector<GradientColorKey>& colorKeys() const { return colorKeys_; }
  const std::vector<GradientAlphaKey>& alphaKeys() const { return alphaKeys_; }
  // Each list is sorted by place (equal places keep their order). More than kMaxKeys in
  // either list raises and leaves the gradient as it was.
  void set_colorKeys(std::vector<GradientColorKey> keys);
  void set_alphaKeys(std::vector<GradientAlphaKey> keys);
  void SetKeys(std::vector<GradientColorKey> colorKeys, std::vector<GradientAlphaKey> alphaKeys);

  // The colour at place t: before the first key its value, after the last key that
  // key's value. A list without keys gives white, or alpha 1.
  Color Evaluate(float time) const;

  GradientMode mode = GradientMode::Blend;

 private:
  std::vector<GradientColorKey> colorKeys_;
  std::vector<GradientAlphaKey> alphaKeys_;
};

}  // namespace engine
