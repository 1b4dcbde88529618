#include "render/features/quality_level.h"

#include <array>
#include <utility>

namespace krodu {

std::optional<QualityLevel> QualityLevelFromPipelineName(std::string_view pipelineName) {
  static constexpr std::array<std::pair<std::string_view, QualityLevel>, 6> kTiers = {{
      {"Ultra_PipelineAsset", QualityLevel::Ultra},
      {"VeryHigh_PipelineAsset", QualityLevel::Ultra},
      {"High_PipelineAsset", QualityLevel::High},
      {"Medium_PipelineAsset", QualityLevel::Medium},
      {"Low_PipelineAsset", QualityLevel::Low},
      {"VeryLow_PipelineAsset", QualityLevel::Low},
  }};
  for (const auto& [name, level] : kTiers)
    if (name == pipelineName) return level;
  return std::nullopt;
}

}  // namespace krodu
