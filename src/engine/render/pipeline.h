#pragma once

#include <vector>

#include "engine/core/object.h"
#include "engine/render/camera.h"
#include "engine/render/pipeline_context.h"
#include "engine/render/pipeline_events.h"

namespace engine {

struct CameraFrame;
class ScriptableRenderer;

// The pipeline's rendering events. Frame handlers get the frame's cameras; camera
// handlers get each camera rendered, on-demand ones included. Handlers are kept until
// removed or the engine resets.
class RenderPipelineManager {
 public:
  using FrameEvent = RenderEvent<ScriptableRenderContext&, const std::vector<Ref<Camera>>&>;
  using CameraEvent = RenderEvent<ScriptableRenderContext&, const Ref<Camera>&>;
  static FrameEvent beginFrameRendering;
  static FrameEvent endFrameRendering;
  static CameraEvent beginCameraRendering;
  static CameraEvent endCameraRendering;
};

// The render pipeline. Each frame (after the late updates, in play and edit mode):
// the frame log is cleared; a FrameBegin record; the frame-begin handlers; then the
// cameras as they are after those handlers (enabled cameras on active objects, by
// depth), each rendered in turn; the frame-end handlers; a FrameEnd record; the frame's
// queued draws are dropped.
//
// One camera: a CameraBegin record; its temporaries scope opens; the begin-camera
// handlers; the legacy pre-render callbacks; culling; its renderer's passes; its image
// effects; the passes' clean-ups; the end-camera handlers; a TemporariesNotReturned
// record (and one warning) naming the temporaries lent during the camera and still out,
// when there are any; a CameraEnd record.
class RenderPipeline {
 public:
  static void RenderFrame();
  static bool isRenderingFrame();
  // Renders `camera` now: nested in the camera being rendered, or on its own.
  static void RenderCameraNow(const Ref<Camera>& camera);
  static void RenderSingleCamera(ScriptableRenderContext& context, const Ref<Camera>& camera);

  // The renderer of that index of the current pipeline asset (-1: its default); the
  // pipeline's default forward renderer without an asset or such a renderer.
  static ScriptableRenderer* RendererFor(int rendererIndex);
  static ScriptableRenderer* defaultRenderer();

  // The camera being rendered (innermost first), and the one it is nested in.
  static CameraFrame* currentFrame();
  static CameraFrame* outerFrame(const CameraFrame* frame);

  // Back to no asset and no handlers (engine reset).
  static void Reset();
};

}  // namespace engine
