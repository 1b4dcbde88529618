#ifndef ENGINE_MATH_NOISE_H_
#define ENGINE_MATH_NOISE_H_

namespace engine {
namespace mathf {

// Two-dimensional gradient (Perlin) noise in 0..1: smooth, the same for equal inputs,
// exactly 0.5 on every integer lattice point, repeating every 256 units on each axis.
float PerlinNoise(float x, float y);

}  // namespace mathf
}  // namespace engine

#endif  // ENGINE_MATH_NOISE_H_
