#pragma once

#include <optional>

namespace engine {

// How a value between two whole numbers is taken to one of them.
enum class Rounding { Down, Up, TowardZero, NearestEven };

// The whole numbers a size or a count may take, both ends included.
struct WholeRange {
  int least;
  int most;
};

// A float setting, or a value worked out from one, as a size or a count, with a defined
// result for every input: NaN gives `ifNaN` (the caller's fallback) when there is one,
// else `least`; +inf gives `most` and -inf `least`; any other value is rounded as asked,
// then clamped to the range. A caller's own rounding (to a multiple, say) comes after.
int ToWhole(double value, Rounding rounding, WholeRange range,
            std::optional<int> ifNaN = std::nullopt);

}  // namespace engine
