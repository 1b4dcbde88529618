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

}  // namespace krodu
