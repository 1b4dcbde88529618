#ifndef ENGINE_MATH_LANES_H_
#define ENGINE_MATH_LANES_H_

#include <cstring>

#if !defined(__GNUC__)
#error "engine/math/lanes.h needs the GNU vector extensions (GCC or Clang)"
#endif

namespace engine {

// Four floats worked on at once, one lane each. Every operator acts lane by lane with
// the scalar operation's own rounding, so code that does the same operations in the
// same order gives, in each lane, exactly the scalar result: the lanes are a way to run
// four of the same calculation together, not another arithmetic.
using Lanes4 = float __attribute__((vector_size(16)));
// A lane comparison's result: all bits set where it holds; `mask ? a : b` picks by lane.
using LaneMask4 = int __attribute__((vector_size(16)));

inline Lanes4 LoadLanes(const float* from) {
  Lanes4 v;
  std::memcpy(&v, from, sizeof v);
  return v;
}
inline void StoreLanes(float* to, Lanes4 v) {
  std::memcpy(to, &v, sizeof v);
}
inline Lanes4 SplatLanes(float value) {
  return Lanes4{value, value, value, value};
}

}  // namespace engine

#endif  // ENGINE_MATH_LANES_H_
