#pragma once

#include <optional>
#include <string_view>

namespace krodu {

// The quality tiers of the render features, best first.
enum class QualityLevel : int { Ultra = 0, High = 1, Medium = 2, Low = 3 };

// The tier a render pipeline asset's name stands for, compared exactly; none for a name
// outside the table. Each caller reads the asset's name itself and decides what none
// means for it.
std::optional<QualityLevel> QualityLevelFromPipelineName(std::string_view pipelineName);

// The value for the tier a pipeline name stands for, from one per tier (best first), or
// `none` for a name outside the table.
template <class T>
T ByQualityLevel(std::string_view pipelineName, const T& ultra, const T& high, const T& medium,
                 const T& low, const T& none) {
  const std::optional<QualityLevel> level = QualityLevelFromPipelineName(pipelineName);
  if (!level) return none;
  switch (*level) {
    case QualityLevel::Ultra:
      return ultra;
    case QualityLevel::High:
      return high;
    case QualityLevel::Medium:
      return medium;
    case QualityLevel::Low:
      return low;
  }
  return none;
}

}  // namespace krodu
