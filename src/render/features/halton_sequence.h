#pragma once

#include <vector>

#include "engine/math/math.h"
#include "render/features/instance_custom_struct.h"

namespace krodu {

// The jitter state of one camera: its Halton tables (bases 2 and 3, computed once), the
// last position used, and its view-projection and frame counter of its last
// anti-aliased frame.
struct InstanceCustomStruct::HaltonSequence {
  // The longest sequence: it sizes two tables per camera.
  static constexpr int kMaxCount = 1024;

  // A count below 2 leaves no position to cycle through, so it is raised to 2 (every
  // frame then takes element 1); one above kMaxCount is lowered to it.
  explicit HaltonSequence(int count);

  int count = 2;
  int index = 0;
  std::vector<float> arrX;
  std::vector<float> arrY;
  engine::Matrix4x4 prevViewProj = engine::Matrix4x4::zero();
  int frameCount = 0;

  // The next pair: positions 1 to count - 1 in turn, never element 0.
  engine::Vector2 Get();

  // The radical inverse of `index` in `base`, in single precision.
  static float get(int index, int base);
};

}  // namespace krodu
