#pragma once

#include <memory>

#include "engine/core/object.h"
#include "engine/render/camera.h"
#include "engine/render/forward_renderer.h"
#include "engine/render/material.h"
#include "engine/render/pipeline_context.h"
#include "engine/render/render_pass.h"
#include "engine/render/volume.h"
#include "render/features/bloom_volume_ty.h"
#include "render/features/depth_only_pass.h"

namespace krodu {

// Holders of the custom post feature's editor-set settings.
struct InstanceCustomStruct {
  struct PostBloomMaterial {
    engine::Ref<engine::Material> PostBloommaterial;
  };
};

// The program's own per-camera additions to the render pipeline. The fish-shadow light
// camera gets only the depth-only pass; every other camera gets the feature bloom's
// decision (its global keywords set before the camera renders), then the reflection
// and anti-aliasing decisions, then the sweep of cameras gone stale.
class InstanceCustomPost final : public engine::ScriptableRendererFeature {
  KRODU_OBJECT(InstanceCustomPost, engine::ScriptableRendererFeature)

 public:
  InstanceCustomPost();
  explicit InstanceCustomPost(std::string name);

  static constexpr std::string_view LightCameraPrefix = "CatchDepthOnlyCamera";

  engine::Ref<engine::VolumeStack> stack;
  InstanceCustomStruct::PostBloomMaterial material;
  engine::Ref<engine::Material> Postmat;
  engine::Ref<BloomVolumeTY> bloomVolumeTY;
  std::unique_ptr<DepthOnlyPass> onlyPass;

  void Create() override;
  void AddRenderPasses(engine::ScriptableRenderer& renderer, engine::RenderingData& data) override;

  // The automatic bloom levels for a target `targetHeight` pixels high: writes the
  // sample scale into Postmat and returns how many of the 4 levels to skip (0 to 2).
  int ApplyIterationsByResolution(int targetHeight);

  // Whether the camera's object is named for it as the fish shadow's light camera:
  // "CatchDepthOnlyCamera" followed by the camera's own instance id.
  static bool IsLightCamera(const engine::Camera& camera);

 private:
  void InitBloom();
  void InitDepthOnly();
  void ChooseBloom(const engine::RenderingData& data);
};

}  // namespace krodu
