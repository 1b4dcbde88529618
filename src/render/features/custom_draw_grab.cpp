#include "render/features/custom_draw_grab.h"

#include <algorithm>
#include <cmath>

#include "engine/core/scene_object.h"
#include "engine/render/camera.h"
#include "engine/render/command_buffer.h"
#include "engine/render/device.h"

namespace krodu {

KRODU_DEFINE_TYPE(CustomDrawGrab, "CustomDrawGrab")

using engine::Ref;

namespace {

const int kGrabSourceTexture = engine::PropertyToID("_GrabSourceTexture");
constexpr std::string_view kBlackMode = "_BLACKMODE_ON";

}  // namespace

// --- the grab passes ---

GrabColorTextureBase::GrabColorTextureBase(std::string name, int event,
                                           std::string_view textureName)
    : ScriptableRenderPass(std::move(name)),
      _grabbedTextureName(textureName),
      _grabbedTextureId(engine::PropertyToID(textureName)) {
  renderPassEvent = event;
}

engine::RenderTextureDescriptor GrabColorTextureBase::GrabDescriptor(
    const engine::RenderTextureDescriptor& target) const {
  // A NaN divisor stays NaN and gives the least size.
  const float divisor = std::max(GrabResolution, 1.0f);
  const engine::WholeRange sides = engine::Device::TextureSides();
  engine::RenderTextureDescriptor d = target;
  d.width =
      engine::ToWhole(static_cast<float>(target.width) / divisor, engine::Rounding::Down, sides);
  d.height =
      engine::ToWhole(static_cast<float>(target.height) / divisor, engine::Rounding::Down, sides);
  d.useMipMap = false;
  d.msaaSamples = 1;
  d.bindMS = false;
  d.depthBufferBits = 0;
  return d;
}

void GrabColorTextureBase::Configure(engine::CommandBuffer& cmd,
                                     const engine::RenderTextureDescriptor& target) {
  const engine::RenderTextureDescriptor d = GrabDescriptor(target);
  heldTarget_ = nullptr;
  temporary_ = false;
  if (engine::IsAlive(_holder)) {
    heldTarget_ = _holder->GrabImage(d);
    cmd.SetGlobalTexture(_grabbedTextureId, heldTarget_);
    return;
  }
  cmd.GetTemporaryRT(_grabbedTextureId, d, engine::FilterMode::Point);
  cmd.SetGlobalTexture(_grabbedTextureId, _grabbedTextureId);
  temporary_ = true;
}

void GrabColorTextureBase::Execute(engine::ScriptableRenderContext& context,
                                   engine::RenderingData& data) {
  engine::CommandBuffer* cmd = engine::CommandBufferPool::Get(name());
  const Ref<engine::Material>& copy = copyMaterial();
  if (engine::IsAlive(copy)) copy->SetKeyword(kBlackMode, blackWhite());
  if (_renderer) cmd->SetGlobalTexture(kGrabSourceTexture, _renderer->cameraColorTarget());
  const engine::RenderTargetIdentifier grab =
      heldTarget_ ? engine::RenderTargetIdentifier(heldTarget_)
                  : engine::RenderTargetIdentifier(_grabbedTextureId);
  cmd->SetRenderTarget(grab);
  cmd->ClearRenderTarget(true, false, engine::Color::black());
  // Held, or without a copy material, the grab keeps what it last took.
  if (!stopped() && engine::IsAlive(copy))
    cmd->DrawProcedural(engine::Matrix4x4::identity(), copy, 1, engine::MeshTopology::Triangles, 3);
  context.ExecuteCommandBuffer(*cmd);
  cmd->Clear();
  if (data.cameraData.renderer) cmd->SetRenderTarget(data.cameraData.renderer->cameraColorTarget());
  context.ExecuteCommandBuffer(*cmd);
  cmd->Clear();
  engine::CommandBufferPool::Release(cmd);
}

void GrabColorTextureBase::OnCameraCleanup(engine::CommandBuffer& cmd) {
  if (temporary_) cmd.ReleaseTemporaryRT(_grabbedTextureId);
  temporary_ = false;
  heldTarget_ = nullptr;
}

GrabColorTexture::GrabColorTexture(int event, std::string_view textureName)
    : GrabColorTextureBase("GrabColorTexture", event, textureName) {}

BlackWhiteGrabColorTexture::BlackWhiteGrabColorTexture(int event, std::string_view textureName)
    : GrabColorTextureBase("BlackWhiteGrabColorTexture", event, textureName) {}

// --- the draw pass ---

UseColorPass::UseColorPass(int event, std::vector<std::string> lightModes,
                           engine::SortingCriteria sorting, int renderNum, uint32_t mask)
    : ScriptableRenderPass("UseColorPass") {
  renderPassEvent = event + renderNum;
  m_Drawing.passTags = std::move(lightModes);
  m_Drawing.sorting = sorting;
  m_Filtering = engine::FilteringSettings::All();
  m_Filtering.layerMask = mask;
  m_Filtering.renderingLayerMask = 0xffffffffu;
}

void UseColorPass::Execute(engine::ScriptableRenderContext& context, engine::RenderingData& data) {
  engine::CommandBuffer* cmd = engine::CommandBufferPool::Get("UseColorPass");
  cmd->BeginSample("UseColorPass");
  context.ExecuteCommandBuffer(*cmd);
  cmd->Clear();
  m_Drawing.perObjectData = data.perObjectData;
  context.DrawRenderers(data.cullResults, m_Drawing, m_Filtering);
  cmd->EndSample("UseColorPass");
  context.ExecuteCommandBuffer(*cmd);
  cmd->Clear();
  engine::CommandBufferPool::Release(cmd);
}

// --- the feature ---

CustomDrawGrab::CustomDrawGrab() : ScriptableRendererFeature("CustomDrawGrab") {
  // Known before the first camera's settings are blended, which comes ahead of Create.
  engine::VolumeManager::instance().Register<GrabPostProcessing>();
}

void CustomDrawGrab::Create() {
  engine::VolumeManager::instance().Register<GrabPostProcessing>();
  if (!_grabColorTexturePass)
    _grabColorTexturePass =
        std::make_unique<GrabColorTexture>(renderPassEvent, DefaultGrabbedTextureName);
  if (!_whiteBlackProcessing)
    _whiteBlackProcessing =
        std::make_unique<BlackWhiteGrabColorTexture>(renderPassEvent, DefaultGrabbedTextureName);
  if (!_useColorTexturePass)
    _useColorTexturePass = std::make_unique<UseColorPass>(renderPassEvent, _shaderLightModes,
                                                          _sortingCriteria, _RenderNum, mask);
  if (!_SrciptuseColorTexturePass)
    _SrciptuseColorTexturePass = std::make_unique<UseColorPass>(
        renderPassEvent, _shaderLightModes, _sortingCriteria, _RenderNum, 0xffffffffu);
}

void CustomDrawGrab::Enqueue(engine::ScriptableRenderer& renderer, bool blackWhite, float divisor,
                             bool stop, const Ref<GrabColorCamera>& holder, UseColorPass& draw) {
  GrabColorTextureBase* grab = nullptr;
  if (blackWhite) {
    _whiteBlackProcessing->material = Drawmaterial;
    _whiteBlackProcessing->StopGrab = stop;
    grab = _whiteBlackProcessing.get();
  } else {
    _grabColorTexturePass->CopMat = Drawmaterial;
    _grabColorTexturePass->isStopGrab = stop;
    grab = _grabColorTexturePass.get();
  }
  grab->GrabResolution = std::max(divisor, 1.0f);
  grab->_renderer = &renderer;
  grab->_holder = holder;
  renderer.EnqueuePass(grab);
  renderer.EnqueuePass(&draw);
}

void CustomDrawGrab::AddRenderPasses(engine::ScriptableRenderer& renderer,
                                     engine::RenderingData& data) {
  const Ref<engine::Camera>& camera = data.cameraData.camera;
  if (!engine::IsAlive(camera)) return;
  _grabColorCamera = camera->sceneObject()->GetComponent<GrabColorCamera>();
  if (!engine::IsAlive(_grabColorCamera)) _grabColorCamera = nullptr;

  if (data.cameraData.isSceneViewCamera()) {
    Enqueue(renderer, false, 1, false, nullptr, *_SrciptuseColorTexturePass);
    return;
  }
  if (_grabColorCamera) {
    const GrabColorCamera& c = *_grabColorCamera;
    Enqueue(renderer, c.grabMode == GrabMode::BlackWhiteFlashGrab,
            ResolutionDivisor(c.resolutionOption), c.StopGrabBool, _grabColorCamera,
            *_SrciptuseColorTexturePass);
    return;
  }
  if (mask == 0 || (camera->cullingMask & mask) == 0 || !engine::IsAlive(Drawmaterial)) return;
  stack = engine::VolumeManager::instance().stack();
  resoultion = stack ? stack->GetComponent<GrabPostProcessing>() : nullptr;
  if (!resoultion || !resoultion->isGrab.value()) return;
  Enqueue(renderer, camera->sceneObject()->tag() == BlackWhiteTag, resoultion->Resolution, false,
          nullptr, *_useColorTexturePass);
}

}  // namespace krodu
