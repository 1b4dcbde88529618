#include "render/features/halton_sequence.h"

#include <algorithm>

namespace krodu {

InstanceCustomStruct::HaltonSequence::HaltonSequence(int n) : count(std::clamp(n, 2, kMaxCount)) {
  arrX.resize(static_cast<std::size_t>(count));
  arrY.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    arrX[static_cast<std::size_t>(i)] = get(i, 2);
    arrY[static_cast<std::size_t>(i)] = get(i, 3);
  }
}

engine::Vector2 InstanceCustomStruct::HaltonSequence::Get() {
  index = index + 1 == count ? 1 : index + 1;
  return {arrX[static_cast<std::size_t>(index)], arrY[static_cast<std::size_t>(index)]};
}

float InstanceCustomStruct::HaltonSequence::get(int index, int base) {
  // Digits from the lowest; the weight is divided by the base at each digit (not taken
  // as a power), which fixes the rounding of every element in single precision.
  float weight = 1.0f;
  float result = 0.0f;
  const float b = static_cast<float>(base);
  while (index > 0) {
    weight /= b;
    result += weight * static_cast<float>(index % base);
    index /= base;
  }
  return result;
}

}  // namespace krodu
