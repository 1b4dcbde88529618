#include "engine/math/whole.h"

#include <algorithm>
#include <cmath>

namespace engine {

int ToWhole(double value, Rounding rounding, WholeRange range, std::optional<int> ifNaN) {
  const int least = range.least;
  const int most = std::max(range.most, range.least);
  if (std::isnan(value)) return std::clamp(ifNaN.value_or(least), least, most);
  double whole = value;
  switch (rounding) {
    case Rounding::Down:
      whole = std::floor(value);
      break;
    case Rounding::Up:
      whole = std::ceil(value);
      break;
    case Rounding::TowardZero:
      whole = std::trunc(value);
      break;
    case Rounding::NearestEven:
      // The default floating-point rounding mode takes halves to the even neighbour.
      whole = std::nearbyint(value);
      break;
  }
  // Compared before the conversion: one of a value outside int's range is undefined.
  if (whole <= least) return least;
  if (whole >= most) return most;
  return static_cast<int>(whole);
}

}  // namespace engine
