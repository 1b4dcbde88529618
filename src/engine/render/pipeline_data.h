#pragma once

#include <vector>

#include "engine/core/component.h"
#include "engine/core/transform.h"
#include "engine/render/camera.h"

namespace engine {

class ScriptableRenderer;

// A base camera renders on its own; an overlay camera draws over its target without
// clearing its colour (it keeps the image a base camera left there).
enum class CameraRenderType { Base, Overlay };
enum class AntialiasingMode { None, FXAA, SMAA };

// A camera's settings for the render pipeline, on the camera's object.
class UniversalCameraData final : public Component {
  KRODU_OBJECT(UniversalCameraData, Component)

 public:
  CameraRenderType renderType = CameraRenderType::Base;
  // The overlay cameras drawn over this base camera (read by the program; each camera
  // of the frame renders in its own turn).
  std::vector<Ref<Camera>> cameraStack;
  // The renderer of the pipeline asset's list; -1 takes the asset's default.
  int rendererIndex = -1;
  AntialiasingMode antialiasing = AntialiasingMode::None;
  bool renderPostProcessing = false;
  bool requiresDepthTexture = false;
  bool requiresColorTexture = false;
  bool renderShadows = true;
  // The volumes blended for this camera: those whose layer is in the mask, local ones by
  // the distance to the trigger (the camera itself when none is set).
  uint32_t volumeLayerMask = 0xffffffffu;
  Ref<Transform> volumeTrigger;

  Ref<Camera> camera() const;
  // The renderer this camera renders with under the current pipeline asset (the
  // pipeline's default forward renderer without one).
  ScriptableRenderer* scriptableRenderer() const;
  void SetRenderer(int index) { rendererIndex = index; }
};

// The camera's pipeline data, none when it has none.
Ref<UniversalCameraData> GetCameraData(const Camera& camera);
// The camera's pipeline data, added when missing.
Ref<UniversalCameraData> GetOrAddCameraData(const Camera& camera);

}  // namespace engine
