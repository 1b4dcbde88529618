#include "engine/anim/gradient.h"

#include <algorithm>

#include <fmt/format.h>

#include "engine/core/error.h"

namespace engine {

namespace {

template <class Key>
void SortKeys(std::vector<Key>& keys, const char* what) {
  if (keys.size() > static_cast<std::size_t>(Gradient::kMaxKeys))
    throw Exception(fmt::format("a gradient takes at most {} {} keys, got {}", Gradient::kMaxKeys,
                                what, keys.size()));
  std::stable_sort(keys.begin(), keys.end(),
                   [](const Key& a, const Key& b) { return a.time < b.time; });
}

// One list's value at `time`; `value` reads a key, `blend` mixes two values.
template <class Key, class V, class Read, class Blend>
V Sample(const std::vector<Key>& keys, float time, GradientMode mode, V none, Read value,
         Blend blend) {
  if (keys.empty()) return none;
  // Written so that a NaN place takes the first key.
  if (!(time > keys.front().time)) return value(keys.front());
  if (time >= keys.back().time) return value(keys.back());
  // The first key at or after `time`; the one before it is strictly before.
  auto next = std::lower_bound(keys.begin(), keys.end(), time,
                               [](const Key& k, float t) { return k.time < t; });
  if (mode == GradientMode::Fixed) return value(*next);
  const Key& prev = *(next - 1);
  return blend(value(prev), value(*next), (time - prev.time) / (next->time - prev.time));
}

}  // namespace

Gradient::Gradient()
    : colorKeys_{{Color::white(), 0}, {Color::white(), 1}}, alphaKeys_{{1, 0}, {1, 1}} {}

void Gradient::set_colorKeys(std::vector<GradientColorKey> keys) {
  SortKeys(keys, "colour");
  colorKeys_ = std::move(keys);
}

void Gradient::set_alphaKeys(std::vector<GradientAlphaKey> keys) {
  SortKeys(keys, "alpha");
  alphaKeys_ = std::move(keys);
}

void Gradient::SetKeys(std::vector<GradientColorKey> colorKeys,
                       std::vector<GradientAlphaKey> alphaKeys) {
  // Both checked before either is taken.
  SortKeys(colorKeys, "colour");
  SortKeys(alphaKeys, "alpha");
  colorKeys_ = std::move(colorKeys);
  alphaKeys_ = std::move(alphaKeys);
}

Color Gradient::Evaluate(float time) const {
  Color c = Sample(
      colorKeys_, time, mode, Color::white(), [](const GradientColorKey& k) { return k.color; },
      [](const Color& a, const Color& b, float u) { return Color::LerpUnclamped(a, b, u); });
  c.a = Sample(
      alphaKeys_, time, mode, 1.0f, [](const GradientAlphaKey& k) { return k.alpha; },
      [](float a, float b, float u) { return a + (b - a) * u; });
  return c;
}

}  // namespace engine
