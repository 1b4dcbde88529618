#pragma once

#include "engine/core/object.h"
#include "engine/math/math.h"
#include "engine/render/camera.h"
#include "engine/render/command_buffer.h"
#include "engine/render/culling.h"
#include "engine/render/pipeline_data.h"
#include "engine/render/render_texture.h"

namespace engine {

class ScriptableRenderer;

// What the pipeline settled for the camera being rendered.
struct CameraData {
  Ref<Camera> camera;
  CameraType cameraType = CameraType::Game;
  CameraRenderType renderType = CameraRenderType::Base;
  // The camera's image as the renderer draws it: the camera's pixel size times the
  // render scale, the target's format (or the device's HDR or default one for the
  // screen), a 32-bit depth buffer, one sample, sRGB in linear colour space.
  RenderTextureDescriptor cameraTargetDescriptor;
  Rect pixelRect;
  float renderScale = 1;
  Matrix4x4 viewMatrix;
  Matrix4x4 projectionMatrix;
  ScriptableRenderer* renderer = nullptr;
  bool postProcessEnabled = false;
  AntialiasingMode antialiasing = AntialiasingMode::None;
  bool requiresDepthTexture = false;
  bool requiresOpaqueTexture = false;
  bool isHdrEnabled = false;

  bool isSceneViewCamera() const { return cameraType == CameraType::SceneView; }
};

// Everything the passes of one camera are given.
struct RenderingData {
  CullingResults cullResults;
  CameraData cameraData;
  bool postProcessingEnabled = false;
  PerObjectData perObjectData = PerObjectData::None;
};

// The pipeline's handle on the device while it renders. The recording device has no
// queue to flush: what is handed to the context executes at once, into the frame log.
class ScriptableRenderContext {
 public:
  void ExecuteCommandBuffer(const CommandBuffer& buffer);
  // The renderers and queued draws `camera` may draw: enabled renderers, not forced
  // off, on active objects of a layer in the camera's culling mask, whose bounds meet
  // its frustum; and this frame's queued draws for it (or for every camera) on such a
  // layer. Marks the renderers found as visible.
  CullingResults Cull(const Ref<Camera>& camera);
  // The same into `results`, whose lists keep their room.
  void Cull(const Ref<Camera>& camera, CullingResults& results);
  // Draws what `cull` found that the settings and the filter let through, recorded as
  // one DrawRenderers record listing the renderers in draw order (a renderer once for
  // every material slot that draws), followed by the queued draws that pass, each as
  // its own draw record. A material draws when its shader has a pass whose "LightMode"
  // tag is one of the pass tags (a pass without that tag answers to
  // "SRPDefaultUnlit") and its render queue is in the filter's range.
  void DrawRenderers(const CullingResults& cull, const DrawingSettings& drawing,
                     const FilteringSettings& filtering,
                     const RenderStateBlock* stateBlock = nullptr);
  // The sky box material of the camera's Skybox component, when it has one.
  void DrawSkybox(const Ref<Camera>& camera);
  // Ends a camera's work on the device; counted.
  void Submit() { ++submits_; }
  int submitCount() const { return submits_; }
  // Renders `camera` now through the pipeline, nested in whatever is rendering.
  void RenderSingleCamera(const Ref<Camera>& camera);

 private:
  int submits_ = 0;
};

}  // namespace engine
