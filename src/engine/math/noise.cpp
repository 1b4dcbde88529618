#include "engine/math/noise.h"

#include <array>
#include <cmath>
#include <cstdint>

#include "engine/math/mathf.h"

namespace engine::mathf {

namespace {

// A fixed shuffle of 0..255 (Fisher-Yates over a linear congruential sequence), doubled
// so that corner hashes need no wrap.
constexpr std::array<uint8_t, 512> kPerm = [] {
  std::array<uint8_t, 256> shuffle{};
  for (int i = 0; i < 256; ++i) shuffle[i] = static_cast<uint8_t>(i);
  uint32_t state = 0x2545F491u;
  for (int i = 255; i > 0; --i) {
    state = state * 1664525u + 1013904223u;
    const int j = static_cast<int>((state >> 8) % static_cast<uint32_t>(i + 1));
    const uint8_t t = shuffle[i];
    shuffle[i] = shuffle[j];
    shuffle[j] = t;
  }
  std::array<uint8_t, 512> p{};
  for (int i = 0; i < 512; ++i) p[i] = shuffle[i & 255];
  return p;
}();

// Quintic fade: flat first and second derivatives at the lattice, so cells join smoothly.
float Fade(float t) {
  return t * t * t * (t * (t * 6 - 15) + 10);
}

// One of the four diagonal gradients (+-1, +-1) dotted with the offset from the corner.
float Grad(uint8_t hash, float x, float y) {
  return ((hash & 1) ? -x : x) + ((hash & 2) ? -y : y);
}

}  // namespace

float PerlinNoise(float x, float y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return 0.5f;
  const float fx = std::floor(x), fy = std::floor(y);
  // The lattice repeats every 256 cells; wrap the cell index before converting so that
  // large coordinates do not overflow the integer.
  const int xi = static_cast<int>(fx - 256.0f * std::floor(fx / 256.0f)) & 255;
  const int yi = static_cast<int>(fy - 256.0f * std::floor(fy / 256.0f)) & 255;
  const float dx = x - fx, dy = y - fy;
  const float u = Fade(dx), v = Fade(dy);
  const uint8_t aa = kPerm[kPerm[xi] + yi], ab = kPerm[kPerm[xi] + yi + 1];
  const uint8_t ba = kPerm[kPerm[xi + 1] + yi], bb = kPerm[kPerm[xi + 1] + yi + 1];
  const float lower = LerpUnclamped(Grad(aa, dx, dy), Grad(ba, dx - 1, dy), u);
  const float upper = LerpUnclamped(Grad(ab, dx, dy - 1), Grad(bb, dx - 1, dy - 1), u);
  // Diagonal gradients of length sqrt 2 keep the raw value inside -1..1.
  return Clamp01(0.5f + 0.5f * LerpUnclamped(lower, upper, v));
}

}  // namespace engine::mathf
