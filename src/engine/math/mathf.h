#ifndef ENGINE_MATH_MATHF_H_
#define ENGINE_MATH_MATHF_H_

#include <algorithm>
#include <cmath>
#include <limits>

namespace engine {
namespace mathf {

inline constexpr float kPi = 3.14159265358979323846f;
inline constexpr float kDeg2Rad = kPi / 180.0f;
inline constexpr float kRad2Deg = 180.0f / kPi;
// General "effectively zero" tolerance for lengths, determinants and the like.
inline constexpr float kEpsilon = 1e-6f;
// Vectors shorter than this normalise to zero rather than to noise.
inline constexpr float kNormalizeEpsilon = 1e-5f;
inline constexpr float kInfinity = std::numeric_limits<float>::infinity();

constexpr float Clamp(float value, float min, float max) {
  return value < min ? min : (value > max ? max : value);
}

constexpr int Clamp(int value, int min, int max) {
  return value < min ? min : (value > max ? max : value);
}

// The larger of value and least, NaN counting as least: a floor that a NaN setting cannot
// slip through, as it does through std::max.
constexpr float AtLeast(float value, float least) {
  return value >= least ? value : least;
}

constexpr float Clamp01(float value) {
  return Clamp(value, 0.0f, 1.0f);
}

constexpr float LerpUnclamped(float a, float b, float t) {
  return a + (b - a) * t;
}

constexpr float Lerp(float a, float b, float t) {
  return LerpUnclamped(a, b, Clamp01(t));
}

// Where value sits between a and b, clamped to [0, 1]; 0 for an empty range.
constexpr float InverseLerp(float a, float b, float value) {
  return a != b ? Clamp01((value - a) / (b - a)) : 0.0f;
}

// 1 for zero and positive values, so it can be used directly as a multiplier.
constexpr float Sign(float f) {
  return f >= 0.0f ? 1.0f : -1.0f;
}

// Relative comparison that still treats values next to zero as equal.
inline bool Approximately(float a, float b) {
  return std::fabs(b - a) < std::max(1e-6f * std::max(std::fabs(a), std::fabs(b)), kEpsilon * 8.0f);
}

// Wraps t into [0, length).
inline float Repeat(float t, float length) {
  if (!(length > 0.0f)) return 0.0f;
  const float r = Clamp(t - std::floor(t / length) * length, 0.0f, length);
  // Rounding can land exactly on length for tiny negative t.
  return r < length ? r : 0.0f;
}

// Bounces t back and forth between 0 and length.
inline float PingPong(float t, float length) {
  return length - std::fabs(Repeat(t, length * 2.0f) - length);
}

inline float MoveTowards(float current, float target, float maxDelta) {
  if (std::fabs(target - current) <= maxDelta) return target;
  return current + Sign(target - current) * maxDelta;
}

// Hermite ease between from and to; t is clamped.
constexpr float SmoothStep(float from, float to, float t) {
  t = Clamp01(t);
  t = t * t * (3.0f - 2.0f * t);
  return LerpUnclamped(from, to, t);
}

// Shortest signed difference between two angles in degrees, in (-180, 180].
inline float DeltaAngle(float current, float target) {
  float delta = Repeat(target - current, 360.0f);
  if (delta > 180.0f) delta -= 360.0f;
  return delta;
}

// Lerp for angles in degrees that takes the short way round.
inline float LerpAngle(float a, float b, float t) {
  return a + DeltaAngle(a, b) * Clamp01(t);
}

inline float MoveTowardsAngle(float current, float target, float maxDelta) {
  const float delta = DeltaAngle(current, target);
  if (-maxDelta < delta && delta < maxDelta) return target;
  return MoveTowards(current, current + delta, maxDelta);
}

// sRGB transfer functions for a single channel.
inline float GammaToLinearSpace(float c) {
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

inline float LinearToGammaSpace(float c) {
  return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

}  // namespace mathf

// The constants are common enough to be reachable without the mathf prefix.
using mathf::kDeg2Rad;
using mathf::kEpsilon;
using mathf::kPi;
using mathf::kRad2Deg;

}  // namespace engine

#endif  // ENGINE_MATH_MATHF_H_
