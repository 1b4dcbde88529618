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
#include "render/features/custom_processing_ty.h"
#include "render/features/depth_only_pass.h"
#include "render/features/instance_custom_struct.h"
#include "render/features/sspr_pass.h"
#include "render/features/sspr_setting.h"
#include "render/features/taa_pass.h"
#include "render/features/taa_settings.h"

namespace krodu {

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
  std::unique_ptr<CustomProceesingTY> customProceesingTY;
  engine::Ref<BloomVolumeTY> bloomVolumeTY;
  std::unique_ptr<DepthOnlyPass> onlyPass;
  std::unique_ptr<InstanceCustomStruct::TAASetting> tAASetting;
  engine::Ref<TAACameraDetector> TAAoverlayCamera;
  std::unique_ptr<SSPRPass> SSPR;
  engine::Ref<SSPRSetting> SSPRSettingCamera;

  void Create() override;
  void AddRenderPasses(engine::ScriptableRenderer& renderer, engine::RenderingData& data) override;
  // The post material is an asset and stays; the anti-aliasing material and every
  // camera's history pair are freed here.
  void Dispose() override;

  // The automatic bloom levels for a target `targetHeight` pixels high: writes the
  // sample scale into Postmat and returns how many of the 4 levels to skip (0 to 2).
  int ApplyIterationsByResolution(int targetHeight);

  // Whether the camera's object is named for it as the fish shadow's light camera:
  // "CatchDepthOnlyCamera" followed by the camera's own instance id.
  static bool IsLightCamera(const engine::Camera& camera);

 private:
  void InitBloom();
  void InitDepthOnly();
  void InitTAA();
  void InitSSPR();
  void ChooseBloom(engine::ScriptableRenderer& renderer, const engine::RenderingData& data);
  void ChooseSSPR(engine::ScriptableRenderer& renderer);
  // False when the camera's handling ends here (no anti-aliasing shader at hand).
  bool ChooseTAA(engine::ScriptableRenderer& renderer, const engine::RenderingData& data);
};

}  // namespace krodu
