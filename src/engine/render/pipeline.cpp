/*
 * Drives a frame from the camera list down to each camera's renderer, raising events around both
 * levels. RenderFrame collects the cameras and hands each to RenderCamera, which culls, blends
 * volumes and calls the renderer chosen by the current asset or the default one. Cameras may nest,
 * because handlers can render another camera, so the working state is a stack of slots whose top
 * is the current frame. All of it lives in one shared PipelineState, which Reset empties together
 * with the events.
 */
#include "engine/render/pipeline.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <fmt/format.h>

#include "engine/core/log.h"
#include "engine/core/runtime.h"
#include "engine/core/scene_object.h"
#include "engine/render/components.h"
#include "engine/render/device.h"
#include "engine/render/forward_renderer.h"
#include "engine/render/graphics.h"
#include "engine/render/pipeline_asset.h"
#include "engine/render/pipeline_data.h"
#include "engine/render/renderer_list.h"
#include "engine/render/shader.h"
#include "engine/render/volume.h"

namespace engine {

RenderPipelineManager::FrameEvent RenderPipelineManager::beginFrameRendering;
RenderPipelineManager::FrameEvent RenderPipelineManager::endFrameRendering;
RenderPipelineManager::CameraEvent RenderPipelineManager::beginCameraRendering;
RenderPipelineManager::CameraEvent RenderPipelineManager::endCameraRendering;

namespace {

// One camera's working state; kept for the next camera rendered at that depth, so that a
// steady frame allocates none.
struct CameraSlot {
  CameraFrame frame;
  RenderingData data;
};

struct PipelineState {
  Ref<RenderPipelineAsset> asset;
  std::unique_ptr<ForwardRenderer> defaultRenderer;
  // Held by pointer so that a nested camera can grow the vector without moving the slots that
  // outer RenderCamera calls still refer to.
  std::vector<std::unique_ptr<CameraSlot>> slots;   // cameras being rendered, innermost last
  // Never more than slots.size(). Slots at or beyond this index are idle and wait to be reused.
  std::size_t depth = 0;                            // how many slots are rendering
  std::vector<Ref<Camera>> cameras;                 // the frame's, kept likewise
  ScriptableRenderContext* frameContext = nullptr;  // while a frame renders
};

PipelineState& State() {
  static PipelineState state;
  return state;
}

// Registered when the program starts, so that handlers added before anything renders
// are still dropped with the engine.
[[maybe_unused]] const bool kResetHooked = [] {
  Runtime::AddResetHook([] { RenderPipeline::Reset(); });
  return true;
}();

Ref<RenderPipelineAsset> CurrentAsset() {
  auto& asset = State().asset;
  // A destroyed asset may still be referenced here; it counts as no asset, so callers fall back to
  // their defaults.
  return IsAlive(asset) ? asset : nullptr;
}

// The render scale for this camera: the asset's, for game cameras drawing to the screen.
float RenderScaleFor(const Camera& camera) {
  auto asset = CurrentAsset();
  if (!asset || camera.targetTexture || camera.cameraType != CameraType::Game) return 1;
  float s = asset->renderScale;
  // Scales very close to 1 snap to exactly 1: 0.97 becomes 1, while 0.9 stays as it is.
  return std::abs(1.0f - s) < 0.05f ? 1.0f : s;
}

// Fills `data` for the camera; its culling results keep their lists for the cull.
void MakeRenderingData(RenderingData& data, const Ref<Camera>& camera,
                       ScriptableRenderer* renderer) {
  // Moved out and back around the reset so that the lists' storage survives; assigning a fresh
  // RenderingData alone would throw it away.
  CullingResults cull = std::move(data.cullResults);
  data = RenderingData();
  data.cullResults = std::move(cull);
  CameraData& cd = data.cameraData;
  auto asset = CurrentAsset();
  auto settings = GetCameraData(*camera);
  const auto& caps = Device::caps();
  cd.camera = camera;
  cd.cameraType = camera->cameraType;
  cd.renderType = settings ? settings->renderType : CameraRenderType::Base;
  cd.pixelRect = camera->pixelRect();
  cd.renderScale = RenderScaleFor(*camera);
  // The camera and the asset must both allow HDR; without an asset the camera decides alone.
  cd.isHdrEnabled = camera->allowHDR && (!asset || asset->supportsHDR);

  RenderTextureDescriptor& d = cd.cameraTargetDescriptor;
  const WholeRange sides = Device::TextureSides();
  // The scaled size is cut, not rounded: 1281 pixels at scale 0.5 give 640. The range passed along
  // is the one the device reports for texture sides.
  d.width = ToWhole(cd.pixelRect.width * cd.renderScale, Rounding::TowardZero, sides);
  d.height = ToWhole(cd.pixelRect.height * cd.renderScale, Rounding::TowardZero, sides);
  // A camera with its own target takes that texture's format and colour encoding, whatever
  // isHdrEnabled says.
  if (const auto& target = camera->targetTexture) {
    d.colorFormat = target->format();
    d.sRGB = target->sRGB();
  } else {
    d.colorFormat = cd.isHdrEnabled ? caps.defaultHDRFormat : RenderTextureFormat::Default;
    d.sRGB = caps.colorSpace == ColorSpace::Linear;
  }
  d.depthBufferBits = 32;
  d.msaaSamples = 1;

  cd.viewMatrix = camera->worldToCameraMatrix();
  cd.projectionMatrix = camera->projectionMatrix();
  cd.renderer = renderer;
  cd.postProcessEnabled = settings && settings->renderPostProcessing;
  cd.antialiasing = settings ? settings->antialiasing : AntialiasingMode::None;
  // Camera settings, when present, decide alone, even against the asset. The asset is asked only
  // for a camera without settings, and with neither the answer is false. The opaque texture
  // follows the same rule.
  cd.requiresDepthTexture =
      settings ? settings->requiresDepthTexture : asset && asset->supportsCameraDepthTexture;
  cd.requiresOpaqueTexture =
      settings ? settings->requiresColorTexture : asset && asset->supportsCameraOpaqueTexture;
  data.postProcessingEnabled = cd.postProcessEnabled;
  data.perObjectData = PerObjectData::LightProbe | PerObjectData::ReflectionProbes |
                       PerObjectData::Lightmaps | PerObjectData::LightData;
}

ScriptableRenderer* RendererOf(const Camera& camera) {
  auto settings = GetCameraData(camera);
  // A camera without settings asks for index -1; RendererFor turns a null answer from the asset
  // into the default renderer.
  return RenderPipeline::RendererFor(settings ? settings->rendererIndex : -1);
}

std::string Describe(const std::vector<Ref<RenderTexture>>& textures) {
  std::string out;
  for (const auto& t : textures) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{} {}x{} {}", t->name(), t->width(), t->height(),
                       RenderTextureFormatName(t->format()));
  }
  return out;
}

// The replacement shader of the innermost camera being rendered (none outside cameras).
void ApplyReplacement() {
  CameraFrame* frame = RenderPipeline::currentFrame();
  if (!frame || !IsAlive(frame->camera)) {
    Graphics::SetReplacementShader(nullptr, "");
    return;
  }
  const Camera& c = *frame->camera;
  Graphics::SetReplacementShader(c.replacementShader(), c.replacementTag());
}

// Renders one camera on the next free slot. Camera begin and end records, the pushed camera, the
// temporary texture scope and the depth count are all paired, so once a slot is taken every path
// must run through to the end. The early returns are possible only because they come before the
// first of these steps.
void RenderCamera(ScriptableRenderContext& context, const Ref<Camera>& camera) {
  auto& s = State();
  if (!IsAlive(camera)) return;
  // A handler or feature may ask for a camera that is already on the stack, which would otherwise
  // recurse without end. Rendering a different camera from inside one is allowed.
  for (std::size_t i = 0; i < s.depth; ++i)
    if (s.slots[i]->frame.camera == camera) {
      Log::Warning(
          fmt::format("Camera \"{}\" is already rendering; not rendered again", camera->name()));
      return;
    }
  {
    FrameRecord& r = Graphics::Record(CommandKind::CameraBegin);
    r.camera = camera;
    r.passEvent = -1;
    r.command.text = camera->name();
  }
  Graphics::PushCamera(camera);
  const uint64_t scope = RenderTexturePool::BeginCamera();
  if (s.slots.size() == s.depth) s.slots.push_back(std::make_unique<CameraSlot>());
  // Raising the depth makes this slot the current frame, so the camera and renderer are filled in
  // before ApplyReplacement and the handlers look at it.
  CameraSlot& slot = *s.slots[s.depth++];
  CameraFrame& frame = slot.frame;
  frame.camera = camera;
  frame.renderer = RendererOf(*camera);
  ApplyReplacement();

  RenderPipelineManager::beginCameraRendering.Invoke(context, camera);
  Camera::onPreRender.Invoke(camera);
  // The handlers above may have destroyed the camera. Drawing is then skipped, but the end event,
  // texture check, submit and pop below still run to keep the pairs balanced.
  if (IsAlive(camera)) {
    ApplyReplacement();  // a handler may have set one
    // Volume settings are blended for each camera before its features read them.
    auto settings = GetCameraData(*camera);
    // The volume trigger is used only while it is alive; otherwise the blend is taken from the
    // camera's own position. Without settings the mask has every bit set, so no layer is left out.
    const Transform* trigger = settings && IsAlive(settings->volumeTrigger)
                                   ? settings->volumeTrigger.get()
                                   : camera->transform();
    VolumeManager::instance().Update(trigger, settings ? settings->volumeLayerMask : ~0u);
    RenderingData& data = slot.data;
    MakeRenderingData(data, camera, frame.renderer);
    context.Cull(camera, data.cullResults);
    frame.renderer->RenderCamera(context, frame, data);
  }
  RenderPipelineManager::endCameraRendering.Invoke(context, camera);

  // Checked after the end event, so that its handlers still have the chance to return textures
  // taken for this camera.
  auto left = RenderTexturePool::EndCamera(scope);
  if (!left.empty()) {
    FrameRecord& r = Graphics::Record(CommandKind::TemporariesNotReturned);
    r.textures.assign(left.begin(), left.end());
    Log::Warning(fmt::format("Camera \"{}\" did not return {} temporary render texture(s): {}",
                             camera->name(), left.size(), Describe(left)));
  }
  context.Submit();
  Graphics::Record(CommandKind::CameraEnd).command.text = camera->name();
  // The slot keeps its lists' room but lets go of what it held.
  frame.camera.reset();
  frame.renderer = nullptr;
  frame.passesRunning = false;
  frame.colorTarget = frame.depthTarget = RenderTargetIdentifier::CameraTarget();
  frame.colorTexture.reset();
  frame.depthTexture.reset();
  frame.queue.clear();
  frame.textures.clear();
  frame.imageEffects.clear();
  // Replaced whole, which drops the references to the camera and renderer that would otherwise
  // stay in the idle slot.
  slot.data.cameraData = CameraData();
  slot.data.cullResults.camera.reset();
  slot.data.cullResults.visibleRenderers.clear();
  slot.data.cullResults.drawingRenderers.clear();
  slot.data.cullResults.visibleDraws.clear();
  // Lowered only after the slot is emptied. The outer camera then becomes current again, and the
  // last ApplyReplacement restores its shader, or clears the replacement if no camera is left.
  --s.depth;
  Graphics::PopCamera();
  ApplyReplacement();
}

}  // namespace

// --- the frame ---

bool RenderPipeline::isRenderingFrame() {
  return State().frameContext != nullptr;
}

void RenderPipeline::RenderFrame() {
  auto& s = State();
  // Stops a handler that calls RenderFrame from inside a frame, which would clear the log and the
  // camera list in use.
  if (s.frameContext) {
    Log::Warning("RenderFrame: a frame is already rendering");
    return;
  }
  ScriptableRenderContext context;
  // Points at a local variable, so it must be set back to null before this function returns.
  s.frameContext = &context;
  Graphics::log().Clear();
  Graphics::Record(CommandKind::FrameBegin);
  // Visibility is this frame's: culling marks what a camera found.
  Renderer::ResetVisibility();
  RendererList::Get().BeginFrame();

  auto& cameras = s.cameras;
  Camera::GetAllCameras(cameras);
  RenderPipelineManager::beginFrameRendering.Invoke(context, cameras);
  // Frame-begin handlers switch cameras on and off; the frame renders what they leave.
  Camera::GetAllCameras(cameras);
  // The list holds references, so a camera destroyed by an earlier one's handlers is still a valid
  // object here, and RenderCamera skips it by its IsAlive test.
  for (std::size_t i = 0; i < cameras.size(); ++i) RenderCamera(context, cameras[i]);
  RenderPipelineManager::endFrameRendering.Invoke(context, cameras);
  cameras.clear();
  Graphics::Record(CommandKind::FrameEnd);
  Graphics::ClearQueuedDraws();
  s.frameContext = nullptr;
}

// Inside a frame the camera joins that frame's context. Outside one it gets a context of its own,
// with no frame events and without clearing the log.
void RenderPipeline::RenderCameraNow(const Ref<Camera>& camera) {
  auto& s = State();
  if (s.frameContext) {
    RenderCamera(*s.frameContext, camera);
    return;
  }
  ScriptableRenderContext context;
  RenderCamera(context, camera);
}

void RenderPipeline::RenderSingleCamera(ScriptableRenderContext& context,
                                        const Ref<Camera>& camera) {
  RenderCamera(context, camera);
}

void ScriptableRenderContext::RenderSingleCamera(const Ref<Camera>& camera) {
  RenderPipeline::RenderSingleCamera(*this, camera);
}

// --- renderers and the asset ---

ScriptableRenderer* RenderPipeline::defaultRenderer() {
  auto& r = State().defaultRenderer;
  // Created on first need and owned by the shared state; the pointer handed out is good until
  // Reset.
  if (!r) r = std::make_unique<ForwardRenderer>();
  return r.get();
}

ScriptableRenderer* RenderPipeline::RendererFor(int rendererIndex) {
  auto asset = CurrentAsset();
  ScriptableRenderer* renderer = asset ? asset->GetRenderer(rendererIndex) : nullptr;
  return renderer ? renderer : defaultRenderer();
}

CameraFrame* RenderPipeline::currentFrame() {
  auto& s = State();
  return s.depth == 0 ? nullptr : &s.slots[s.depth - 1]->frame;
}

CameraFrame* RenderPipeline::outerFrame(const CameraFrame* frame) {
  auto& s = State();
  // Compares from the innermost slot down to index 1: with depth 3 it looks at slots 2 and 1. Slot
  // 0 has nothing around it, so the outermost frame gives null, as does one that is not rendering.
  for (std::size_t i = s.depth; i-- > 1;)
    if (&s.slots[i]->frame == frame) return &s.slots[i - 1]->frame;
  return nullptr;
}

Ref<RenderPipelineAsset> GraphicsSettings::currentRenderPipeline() {
  return CurrentAsset();
}

void GraphicsSettings::set_currentRenderPipeline(Ref<RenderPipelineAsset> asset) {
  auto& s = State();
  // Setting the same asset again leaves its renderers alone.
  if (s.asset == asset) return;
  // The new asset is in place before the old one disposes its renderers, so code reached from
  // there already sees the new one. The local reference keeps the old asset in memory until that
  // is done.
  auto old = std::move(s.asset);
  s.asset = std::move(asset);
  if (old) old->DisposeRenderers();
}

void RenderPipeline::Reset() {
  auto& s = State();
  // Uses the stored reference and not CurrentAsset, so the renderers of an asset that was
  // destroyed but is still held are disposed too.
  if (s.asset) s.asset->DisposeRenderers();
  s.asset.reset();
  s.defaultRenderer.reset();
  s.slots.clear();
  s.depth = 0;
  s.cameras.clear();
  s.frameContext = nullptr;
  RenderPipelineManager::beginFrameRendering.Clear();
  RenderPipelineManager::endFrameRendering.Clear();
  RenderPipelineManager::beginCameraRendering.Clear();
  RenderPipelineManager::endCameraRendering.Clear();
  Camera::onPreRender.Clear();
}

}  // namespace engine
