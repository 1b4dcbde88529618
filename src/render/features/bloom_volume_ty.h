#pragma once

#include "engine/render/volume.h"

namespace krodu {

// The feature bloom's settings, blended per view from the scene's volumes. Active only
// with some intensity.
class BloomVolumeTY final : public engine::VolumeComponent {
  KRODU_OBJECT(BloomVolumeTY, engine::VolumeComponent)

 public:
  BloomVolumeTY();

  static constexpr float DefaultBlurSize = 3.5f;

  engine::ClampedFloatParameter PrefilterOffs{0.5f, -10, 10};
  engine::MinFloatParameter Intensity{0, 0};
  engine::ClampedFloatParameter SampleScale{1.5f, 0, 3};
  engine::ClampedFloatParameter Threshold{0.53999f, 0, 2};
  engine::MinFloatParameter MinThreshold{0.36002f, 0};
  engine::MinFloatParameter MinThresholdInsensity{1.38881f, 0};
  engine::ClampedIntParameter SkipBloom{0, 0, 2};
  engine::ColorParameter BloomColor{engine::Color::white(), true, false};
  engine::BoolParameter OpenAdjustColor{false};
  engine::TextureParameter Lut{};
  engine::MinFloatParameter PostExposure{1, 0};
  engine::BoolParameter RTRender{false};
  engine::BoolParameter AutoIterations{false};
  engine::ClampedFloatParameter BlurSize{DefaultBlurSize, 1, 7};

  bool IsActive() const override { return Intensity.value() > 0; }
  bool IsTileCompatible() const override { return false; }
};

}  // namespace krodu
