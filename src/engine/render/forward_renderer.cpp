#include "engine/render/forward_renderer.h"

#include <algorithm>
#include <utility>

#include "engine/core/log.h"
#include "engine/core/runtime.h"
#include "engine/core/scene_object.h"
#include "engine/render/components.h"
#include "engine/render/device.h"
#include "engine/render/graphics.h"
#include "engine/render/pipeline.h"
#include "engine/render/pipeline_internals.h"

namespace engine {

namespace {

template <class F>
void Guarded(F&& call) {
  Runtime::Guard(std::forward<F>(call));
}

bool Listed(const std::vector<Ref<ScriptableRendererFeature>>& list,
            const Ref<ScriptableRendererFeature>& feature) {
  return std::find(list.begin(), list.end(), feature) != list.end();
}

// The components of the camera's object that post-process its image, in component order.
void ImageEffectsOf(const Camera& camera,
                    std::vector<std::pair<Ref<Component>, ImageEffect*>>& out) {
  out.clear();
  SceneObject* object = camera.sceneObject();
  if (!object) return;
  const bool playing = Runtime::Get().playing;
  for (const auto& c : object->components()) {
    auto* effect = dynamic_cast<ImageEffect*>(c.get());
    if (!effect || !IsAlive(c)) continue;
    if (auto* b = dynamic_cast<Behaviour*>(c.get()); b && !b->enabled()) continue;
    if (!playing && !c->GetType().traits.executeInEditMode) continue;
    out.emplace_back(c, effect);
  }
}

RenderTextureDescriptor ColorOnly(RenderTextureDescriptor d) {
  d.depthBufferBits = 0;
  return d;
}

}  // namespace

// --- the renderer ---

ScriptableRenderer::ScriptableRenderer(Ref<ScriptableRendererData> data)
    : data_(std::move(data)), cmd_("ScriptableRenderer") {}

ScriptableRenderer::~ScriptableRenderer() = default;

void ScriptableRenderer::EnqueuePass(ScriptableRenderPass* pass) {
  if (!pass) return;
  CameraFrame::QueuedPass queued{pass, nullptr, false};
  if (CameraFrame* frame = RenderPipeline::currentFrame()) {
    if (frame->passesRunning) {
      Log::Warning("EnqueuePass: \"" + pass->name() +
                   "\" was queued while the camera's passes run; it runs for no camera");
      return;
    }
    frame->queue.push_back(std::move(queued));
  } else {
    pending_.push_back(std::move(queued));
  }
}

void ScriptableRenderer::EnqueuePass(std::shared_ptr<ScriptableRenderPass> pass) {
  if (!pass) return;
  ScriptableRenderPass* raw = pass.get();
  EnqueuePass(raw);
  // Whichever list took it holds it now.
  CameraFrame* frame = RenderPipeline::currentFrame();
  auto& list = frame ? frame->queue : pending_;
  if (!list.empty() && list.back().pass == raw) list.back().hold = std::move(pass);
}

void ScriptableRenderer::EnqueueBuiltIn(ScriptableRenderPass& pass) {
  if (CameraFrame* frame = activeFrame()) frame->queue.push_back({&pass, nullptr, true});
}

CameraFrame* ScriptableRenderer::activeFrame() const {
  for (CameraFrame* f = RenderPipeline::currentFrame(); f; f = RenderPipeline::outerFrame(f))
    if (f->renderer == this) return f;
  return nullptr;
}

RenderTargetIdentifier ScriptableRenderer::cameraColorTarget() const {
  CameraFrame* f = activeFrame();
  return f ? f->colorTarget : RenderTargetIdentifier::CameraTarget();
}

RenderTargetIdentifier ScriptableRenderer::cameraDepthTarget() const {
  CameraFrame* f = activeFrame();
  return f ? f->depthTarget : RenderTargetIdentifier::CameraTarget();
}

void ScriptableRenderer::CreateFeatures() {
  if (!data_) return;
  const auto& listed = data_->rendererFeatures;
  // A feature taken off the list, or destroyed, is done with.
  for (auto it = created_.begin(); it != created_.end();) {
    if (Listed(listed, *it) && IsAlive(*it)) {
      ++it;
      continue;
    }
    auto feature = *it;
    it = created_.erase(it);
    Guarded([&] { feature->Dispose(); });
  }
  for (const auto& feature : listed) {
    if (!IsAlive(feature) || Listed(created_, feature)) continue;
    created_.push_back(feature);
    Guarded([&] { feature->Create(); });
  }
}

void ScriptableRenderer::DisposeFeatures() {
  auto features = std::move(created_);
  created_.clear();
  for (auto& feature : features) Guarded([&] { feature->Dispose(); });
}

void ScriptableRenderer::RenderCamera(ScriptableRenderContext& context, CameraFrame& frame,
                                      RenderingData& data) {
  const Camera& camera = *frame.camera;
  CreateFeatures();
  for (auto& p : pending_) frame.queue.push_back(std::move(p));
  pending_.clear();
  ImageEffectsOf(camera, frame.imageEffects);

  CameraData& cd = data.cameraData;
  auto wants = [&](DepthTextureMode mode) { return HasFlag(camera.depthTextureMode, mode); };
  // What is known before the features run decides the targets they see; what their
  // passes ask for may add an intermediate later.
  auto needsIntermediate = [&](ScriptableRenderPassInput inputs) {
    return cd.postProcessEnabled || cd.requiresDepthTexture || cd.requiresOpaqueTexture ||
           inputs != ScriptableRenderPassInput::None || !frame.imageEffects.empty() ||
           cd.renderScale != 1.0f;
  };
  ScriptableRenderPassInput asked = ScriptableRenderPassInput::None;
  if (wants(DepthTextureMode::Depth)) asked = asked | ScriptableRenderPassInput::Depth;
  if (wants(DepthTextureMode::DepthNormals)) asked = asked | ScriptableRenderPassInput::Normal;
  if (wants(DepthTextureMode::MotionVectors)) asked = asked | ScriptableRenderPassInput::Motion;
  PrepareTargets(frame, data, needsIntermediate(asked));

  SetupBuiltInPasses(data);
  if (data_)
    for (const auto& feature : data_->rendererFeatures)
      if (IsAlive(feature) && feature->isActive() && Listed(created_, feature))
        Guarded([&] { feature->AddRenderPasses(*this, data); });

  ScriptableRenderPassInput inputs = asked;
  for (const auto& q : frame.queue) inputs = inputs | q.pass->input();
  if (cd.requiresDepthTexture) inputs = inputs | ScriptableRenderPassInput::Depth;
  if (cd.requiresOpaqueTexture) inputs = inputs | ScriptableRenderPassInput::Color;
  if (!Device::caps().supportsMotionVectors)
    inputs = static_cast<ScriptableRenderPassInput>(
        static_cast<uint32_t>(inputs) & ~static_cast<uint32_t>(ScriptableRenderPassInput::Motion));
  cd.requiresDepthTexture = HasFlag(inputs, ScriptableRenderPassInput::Depth);
  cd.requiresOpaqueTexture = HasFlag(inputs, ScriptableRenderPassInput::Color);

  PrepareTargets(frame, data, needsIntermediate(inputs));
  SetupRequestedPasses(data, inputs);
  SetUpCamera(context, frame, data);
  RunPasses(context, frame, data);
  RunImageEffects(frame, data);
  CleanUp(context, frame);
}

void ScriptableRenderer::PrepareTargets(CameraFrame& frame, RenderingData& data,
                                        bool intermediate) {
  if (frame.colorTexture) return;
  frame.colorTarget = frame.depthTarget = RenderTargetIdentifier::CameraTarget();
  if (!intermediate) return;
  const RenderTextureDescriptor& target = data.cameraData.cameraTargetDescriptor;
  frame.colorTexture = RenderTexture::GetTemporary(ColorOnly(target));
  RenderTextureDescriptor depth = target;
  depth.colorFormat = RenderTextureFormat::Depth;
  depth.sRGB = false;
  frame.depthTexture = RenderTexture::GetTemporary(depth);
  frame.textures.push_back(frame.colorTexture);
  frame.textures.push_back(frame.depthTexture);
  frame.colorTarget = RenderTargetIdentifier(frame.colorTexture);
  frame.depthTarget = RenderTargetIdentifier(frame.depthTexture);
}

void ScriptableRenderer::SetUpCamera(ScriptableRenderContext& context, CameraFrame& frame,
                                     RenderingData& data) {
  const Camera& camera = *frame.camera;
  const CameraData& cd = data.cameraData;
  cmd_.Clear();
  cmd_.set_name("SetupCamera");
  cmd_.SetRenderTarget(frame.colorTarget, frame.depthTarget);
  if (!frame.colorTexture) {
    Rect r = cd.pixelRect;
    bool whole = r.x == 0 && r.y == 0 && camera.rect.width >= 1 && camera.rect.height >= 1;
    if (!whole) cmd_.SetViewport(r);
  }
  bool clearColor = camera.clearFlags == CameraClearFlags::Skybox ||
                    camera.clearFlags == CameraClearFlags::SolidColor;
  bool clearDepth = camera.clearFlags != CameraClearFlags::Nothing;
  // An overlay camera draws over the image a base camera left in the target.
  if (cd.renderType == CameraRenderType::Overlay) clearColor = false;
  if (clearColor || clearDepth)
    cmd_.ClearRenderTarget(clearDepth, clearColor, camera.backgroundColor);
  cmd_.SetViewProjectionMatrices(cd.viewMatrix, cd.projectionMatrix);
  context.ExecuteCommandBuffer(cmd_);
  cmd_.Clear();
}

void ScriptableRenderer::RunPasses(ScriptableRenderContext& context, CameraFrame& frame,
                                   RenderingData& data) {
  frame.passesRunning = true;
  auto& queue = frame.queue;
  auto before = [](const CameraFrame::QueuedPass& a, const CameraFrame::QueuedPass& b) {
    if (a.pass->renderPassEvent != b.pass->renderPassEvent)
      return a.pass->renderPassEvent < b.pass->renderPassEvent;
    return !a.builtIn && b.builtIn;
  };
  // A stable insertion sort: a camera queues a handful of passes, and it needs no buffer.
  for (std::size_t i = 1; i < queue.size(); ++i)
    for (std::size_t k = i; k > 0 && before(queue[k], queue[k - 1]); --k)
      std::swap(queue[k], queue[k - 1]);
  const RenderTextureDescriptor target = data.cameraData.cameraTargetDescriptor;
  for (const auto& q : queue) {
    ScriptableRenderPass& pass = *q.pass;
    const std::string& name = pass.name();
    Graphics::SetPassEvent(pass.renderPassEvent);
    Graphics::Record(CommandKind::PassBegin).command.text = name;
    // Every pass starts on the camera's targets (a pass before may have left others).
    if (Graphics::Resolve(BuiltinRenderTextureType::CurrentActive) !=
        Graphics::Resolve(frame.colorTarget)) {
      cmd_.Clear();
      cmd_.set_name(name);
      cmd_.SetRenderTarget(frame.colorTarget, frame.depthTarget);
      context.ExecuteCommandBuffer(cmd_);
    }
    cmd_.Clear();
    cmd_.set_name(name);
    Guarded([&] { pass.OnCameraSetup(cmd_, data); });
    context.ExecuteCommandBuffer(cmd_);
    cmd_.Clear();
    Guarded([&] { pass.Configure(cmd_, target); });
    context.ExecuteCommandBuffer(cmd_);
    cmd_.Clear();
    Guarded([&] { pass.Execute(context, data); });
  }
  Graphics::SetPassEvent(-1);
}

void ScriptableRenderer::RunImageEffects(CameraFrame& frame, RenderingData& data) {
  if (frame.imageEffects.empty() || !frame.colorTexture) return;
  const Ref<RenderTexture> cameraTarget = frame.camera->targetTexture;
  const RenderTextureDescriptor chain = ColorOnly(data.cameraData.cameraTargetDescriptor);
  Ref<RenderTexture> source = frame.colorTexture;
  for (std::size_t i = 0; i < frame.imageEffects.size(); ++i) {
    // Named, not a structured binding: lambdas below capture them.
    const auto& component = frame.imageEffects[i].first;
    const auto& effect = frame.imageEffects[i].second;
    const bool last = i + 1 == frame.imageEffects.size();
    Ref<RenderTexture> destination = last ? cameraTarget : RenderTexture::GetTemporary(chain);
    {
      FrameRecord& r = Graphics::Record(CommandKind::ImageEffect);
      r.command.text = component->GetType().name;
      r.sourceTexture = source;
      r.textures = {source,
                    destination ? Ref<Texture>(destination) : Ref<Texture>(Graphics::backbuffer())};
    }
    if (IsAlive(component)) Guarded([&] { effect->OnRenderImage(source, destination); });
    if (source != frame.colorTexture) RenderTexture::ReleaseTemporary(source);
    source = destination;
  }
}

void ScriptableRenderer::CleanUp(ScriptableRenderContext& context, CameraFrame& frame) {
  for (const auto& q : frame.queue) {
    cmd_.Clear();
    cmd_.set_name(q.pass->name());
    Guarded([&] { q.pass->OnCameraCleanup(cmd_); });
    context.ExecuteCommandBuffer(cmd_);
  }
  cmd_.Clear();
  for (auto& t : frame.textures) RenderTexture::ReleaseTemporary(t);
  frame.textures.clear();
  frame.queue.clear();
}

// --- the object draws ---

DrawObjectsPass::DrawObjectsPass(std::string name, bool opaque, int event,
                                 std::vector<std::string> passTags, FilteringSettings filtering)
    : ScriptableRenderPass(std::move(name)),
      m_IsOpaque(opaque),
      m_ShaderTagIdList(std::move(passTags)),
      m_FilteringSettings(filtering),
      cmd_(this->name()) {
  renderPassEvent = event;
}

void DrawObjectsPass::Execute(ScriptableRenderContext& context, RenderingData& data) {
  const Camera& camera = *data.cameraData.camera;
  // What CreateDrawingSettings gives, made in place.
  drawing_.passTags.assign(m_ShaderTagIdList.begin(), m_ShaderTagIdList.end());
  drawing_.sorting =
      m_IsOpaque ? SortingCriteria::CommonOpaque : SortingCriteria::CommonTransparent;
  drawing_.perObjectData = data.perObjectData;
  const RenderStateBlock* state = m_RenderStateBlock.mask != 0 ? &m_RenderStateBlock : nullptr;
  // Transparent objects may keep out of the temporal jitter.
  bool unjitter = !m_IsOpaque && !camera.useJitteredProjectionMatrixForTransparentRendering &&
                  camera.nonJitteredProjectionMatrix() != camera.projectionMatrix();
  cmd_.Clear();
  cmd_.set_name(name());
  if (unjitter) {
    cmd_.SetViewProjectionMatrices(data.cameraData.viewMatrix,
                                   camera.nonJitteredProjectionMatrix());
    context.ExecuteCommandBuffer(cmd_);
    cmd_.Clear();
  }
  context.DrawRenderers(data.cullResults, drawing_, m_FilteringSettings, state);
  if (unjitter) {
    cmd_.SetViewProjectionMatrices(data.cameraData.viewMatrix, camera.projectionMatrix());
    context.ExecuteCommandBuffer(cmd_);
    cmd_.Clear();
  }
}

void DrawObjectsPass::DeclareNonPublicMembers() {
  RenderPipelineInternals::Declare<DrawObjectsPass, FilteringSettings>(
      "m_FilteringSettings", [](DrawObjectsPass& p) { return &p.m_FilteringSettings; });
  RenderPipelineInternals::Declare<DrawObjectsPass, RenderStateBlock>(
      "m_RenderStateBlock", [](DrawObjectsPass& p) { return &p.m_RenderStateBlock; });
}

// --- the pipeline's other passes ---

ForwardBuiltInPass::ForwardBuiltInPass(ForwardRenderer& renderer, Kind kind, std::string name,
                                       int event)
    : ScriptableRenderPass(name), renderer_(renderer), kind_(kind), cmd_(std::move(name)) {
  renderPassEvent = event;
}

void ForwardBuiltInPass::Execute(ScriptableRenderContext& context, RenderingData& data) {
  CameraFrame* frame = renderer_.frame();
  if (!frame) return;
  const RenderTextureDescriptor& target = data.cameraData.cameraTargetDescriptor;
  static const int depthId = PropertyToID("_CameraDepthTexture");
  static const int normalsId = PropertyToID("_CameraNormalsTexture");
  static const int opaqueId = PropertyToID("_CameraOpaqueTexture");
  static const int motionId = PropertyToID("_CameraMotionVectorTexture");
  cmd_.Clear();
  // Draws into a texture of its own over the camera's depth, then the camera's targets again.
  auto drawInto = [&](const Ref<RenderTexture>& texture, const char* tag, int id) {
    cmd_.SetRenderTarget(RenderTargetIdentifier(texture), frame->depthTarget);
    cmd_.ClearRenderTarget(false, true, Color::clear());
    context.ExecuteCommandBuffer(cmd_);
    cmd_.Clear();
    context.DrawRenderers(data.cullResults,
                          CreateDrawingSettings({tag}, data, SortingCriteria::CommonOpaque),
                          FilteringSettings::Opaque());
    cmd_.SetRenderTarget(frame->colorTarget, frame->depthTarget);
    cmd_.SetGlobalTexture(id, RenderTargetIdentifier(texture));
  };
  switch (kind_) {
    case Kind::Skybox:
      context.DrawSkybox(data.cameraData.camera);
      return;
    case Kind::DepthNormals: {
      RenderTextureDescriptor d = ColorOnly(target);
      d.colorFormat = RenderTextureFormat::ARGBHalf;
      d.sRGB = false;
      drawInto(renderer_.TakeTexture(d), "DepthNormals", normalsId);
      break;
    }
    case Kind::CopyDepth: {
      RenderTextureDescriptor d = target;
      d.colorFormat = RenderTextureFormat::Depth;
      d.sRGB = false;
      auto texture = renderer_.TakeTexture(d);
      cmd_.CopyTexture(frame->depthTarget, RenderTargetIdentifier(texture));
      cmd_.SetGlobalTexture(depthId, RenderTargetIdentifier(texture));
      break;
    }
    case Kind::MotionVectors: {
      RenderTextureDescriptor d = ColorOnly(target);
      d.colorFormat = RenderTextureFormat::RGHalf;
      d.sRGB = false;
      drawInto(renderer_.TakeTexture(d), "MotionVectors", motionId);
      break;
    }
    case Kind::CopyColor: {
      auto texture = renderer_.TakeTexture(ColorOnly(target));
      cmd_.Blit(frame->colorTarget, RenderTargetIdentifier(texture));
      cmd_.SetRenderTarget(frame->colorTarget, frame->depthTarget);
      cmd_.SetGlobalTexture(opaqueId, RenderTargetIdentifier(texture));
      break;
    }
    case Kind::FinalBlit:
      cmd_.Blit(frame->colorTarget, RenderTargetIdentifier::CameraTarget());
      break;
  }
  context.ExecuteCommandBuffer(cmd_);
  cmd_.Clear();
}

// --- the forward renderer ---

const std::vector<std::string>& ForwardRenderer::forwardLightModeTags() {
  static const std::vector<std::string> tags{"SRPDefaultUnlit", "UniversalForward",
                                             "UniversalForwardOnly"};
  return tags;
}

ForwardRenderer::ForwardRenderer(Ref<ScriptableRendererData> data)
    : ScriptableRenderer(std::move(data)) {
  using K = ForwardBuiltInPass::Kind;
  const auto& tags = forwardLightModeTags();
  m_OpaqueForwardPass = std::make_unique<DrawObjectsPass>("DrawOpaqueObjects", true,
                                                          RenderPassEvent::BeforeRenderingOpaques,
                                                          tags, FilteringSettings::Opaque());
  m_DrawSkyboxPass = std::make_unique<ForwardBuiltInPass>(*this, K::Skybox, "DrawSkybox",
                                                          RenderPassEvent::BeforeRenderingSkybox);
  m_TransparentForwardPass = std::make_unique<DrawObjectsPass>(
      "DrawTransparentObjects", false, RenderPassEvent::BeforeRenderingTransparents, tags,
      FilteringSettings::Transparent());
  m_DepthNormalPrepass = std::make_unique<ForwardBuiltInPass>(
      *this, K::DepthNormals, "DepthNormalPrepass", RenderPassEvent::BeforeRenderingPrePasses);
  // The camera textures follow what they capture: depth and motion after the opaque
  // objects, the opaque image after the sky box.
  m_CopyDepthPass = std::make_unique<ForwardBuiltInPass>(*this, K::CopyDepth, "CopyDepth",
                                                         RenderPassEvent::BeforeRenderingOpaques);
  m_MotionVectorPass = std::make_unique<ForwardBuiltInPass>(
      *this, K::MotionVectors, "MotionVectors", RenderPassEvent::BeforeRenderingOpaques);
  m_CopyColorPass = std::make_unique<ForwardBuiltInPass>(*this, K::CopyColor, "CopyColor",
                                                         RenderPassEvent::BeforeRenderingSkybox);
  m_FinalBlitPass = std::make_unique<ForwardBuiltInPass>(*this, K::FinalBlit, "FinalBlit",
                                                         RenderPassEvent::AfterRendering);
}

ForwardRenderer::~ForwardRenderer() = default;

void ForwardRenderer::SetupBuiltInPasses(RenderingData& data) {
  EnqueueBuiltIn(*m_OpaqueForwardPass);
  const Camera& camera = *data.cameraData.camera;
  if (camera.clearFlags == CameraClearFlags::Skybox) EnqueueBuiltIn(*m_DrawSkyboxPass);
  EnqueueBuiltIn(*m_TransparentForwardPass);
}

void ForwardRenderer::SetupRequestedPasses(RenderingData& /*data*/,
                                           ScriptableRenderPassInput inputs) {
  CameraFrame* f = frame();
  if (!f) return;
  if (HasFlag(inputs, ScriptableRenderPassInput::Normal)) EnqueueBuiltIn(*m_DepthNormalPrepass);
  if (HasFlag(inputs, ScriptableRenderPassInput::Depth)) EnqueueBuiltIn(*m_CopyDepthPass);
  if (HasFlag(inputs, ScriptableRenderPassInput::Motion)) EnqueueBuiltIn(*m_MotionVectorPass);
  if (HasFlag(inputs, ScriptableRenderPassInput::Color)) EnqueueBuiltIn(*m_CopyColorPass);
  // With image effects the last effect writes the camera target instead.
  if (f->colorTexture && f->imageEffects.empty()) EnqueueBuiltIn(*m_FinalBlitPass);
}

Ref<RenderTexture> ForwardRenderer::TakeTexture(const RenderTextureDescriptor& descriptor) {
  auto texture = RenderTexture::GetTemporary(descriptor);
  if (CameraFrame* f = frame()) f->textures.push_back(texture);
  return texture;
}

void ForwardRenderer::DeclareNonPublicMembers() {
  RenderPipelineInternals::Declare<ForwardRenderer, DrawObjectsPass>(
      "m_TransparentForwardPass",
      [](ForwardRenderer& r) { return r.m_TransparentForwardPass.get(); });
}

}  // namespace engine
