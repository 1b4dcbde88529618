#pragma once

#include "engine/core/object.h"
#include "engine/render/material.h"

namespace krodu {

// Holders of the custom post feature's settings. The anti-aliasing holder and the
// per-camera jitter state are defined with their passes (taa_pass.h, halton_sequence.h).
struct InstanceCustomStruct {
  struct PostBloomMaterial {
    engine::Ref<engine::Material> PostBloommaterial;
  };
  class TAASetting;
  struct HaltonSequence;
};

}  // namespace krodu
