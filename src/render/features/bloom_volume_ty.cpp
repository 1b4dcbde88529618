#include "render/features/bloom_volume_ty.h"

namespace krodu {

KRODU_DEFINE_TYPE(BloomVolumeTY, "BloomVolumeTY")

BloomVolumeTY::BloomVolumeTY() {
  displayName = "Addition-post-processing/BloomVolumeTY";
  RegisterParameters(PrefilterOffs, Intensity, SampleScale, Threshold, MinThreshold,
                     MinThresholdInsensity, SkipBloom, BloomColor, OpenAdjustColor, Lut,
                     PostExposure, RTRender, AutoIterations, BlurSize);
}

}  // namespace krodu
