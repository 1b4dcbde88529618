#include "render/features/taa_pass.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/core/time.h"
#include "engine/render/command_buffer.h"
#include "render/features/common_draw.h"

namespace krodu {

using engine::CommandBuffer;
using engine::CommandBufferPool;
using engine::Matrix4x4;
using engine::Ref;
using engine::RenderTargetIdentifier;
using engine::RenderTexture;
using engine::RenderTextureDescriptor;

namespace {

constexpr int kResolvePass = 0;
constexpr int kCopyPass = 1;

Ref<RenderTexture> MakeHistory(const RenderTextureDescriptor& d, const char* name) {
  auto texture = std::make_shared<RenderTexture>(d);
  texture->set_name(name);
  texture->filterMode = engine::FilterMode::Bilinear;
  texture->set_hideFlags(engine::HideFlags::NotSaved);
  texture->Create();
  return texture;
}

}  // namespace

// --- the history pair ---

TAATextureSwap::TAATextureSwap(const RenderTextureDescriptor& descriptor)
    : a_(MakeHistory(descriptor, "TAATextureA")),
      b_(MakeHistory(descriptor, "TAATextureB")),
      descriptor_(descriptor) {}

bool TAATextureSwap::CheckTextureNull() const {
  return !engine::IsAlive(a_) || !engine::IsAlive(b_);
}

void TAATextureSwap::Release() {
  if (engine::IsAlive(a_)) a_->Release();
  if (engine::IsAlive(b_)) b_->Release();
}

// --- the jitter pass ---

CameraTAAPass::CameraTAAPass() : ScriptableRenderPass("CameraTAAPass") {
  renderPassEvent = engine::RenderPassEvent::BeforeRenderingOpaques;
}

void CameraTAAPass::Execute(engine::ScriptableRenderContext& context, engine::RenderingData& data) {
  const engine::Camera& camera = *data.cameraData.camera;
  CommandBuffer* cmd = CommandBufferPool::Get(ProfilingName);
  cmd->BeginSample(ProfilingName);
  cmd->SetViewProjectionMatrices(camera.worldToCameraMatrix(), JitteredMatrix);
  cmd->EndSample(ProfilingName);
  context.ExecuteCommandBuffer(*cmd);
  CommandBufferPool::Release(cmd);
}

// --- the resolve pass ---

const int TAAPass::taaPrevViewProj = engine::PropertyToID("_TAA_PrevViewProj");
const int TAAPass::taaOffset = engine::PropertyToID("_TAA_Offset");
const int TAAPass::taaParams0 = engine::PropertyToID("_TAA_Params0");

TAAPass::TAAPass()
    : ScriptableRenderPass("TAAPass"),
      taaSourceTex(engine::PropertyToID("_SourceTex")),
      taaTexture(engine::PropertyToID("_TAA_Texture")) {
  // After the transparent objects, just ahead of the bloom and the post-processing.
  renderPassEvent = engine::RenderPassEvent::BeforeRenderingPostProcessing - 10;
}

void TAAPass::Setup(engine::ScriptableRenderer* cameraRenderer, const Ref<engine::Material>& mat,
                    const Matrix4x4& previousViewProj, float offsetX, float offsetY,
                    const TAAQualitySettings& s) {
  renderer = cameraRenderer;
  material = mat;
  prevViewProj = previousViewProj;
  offset[0] = offsetX;
  offset[1] = offsetY;
  use32Bit = s.use32Bit;
  blend = s.blend;
  antiGhosting = s.enableAntiGhosting;
  useSharpenFilter = s.useBlurSharpenFilter;
  useBicubicFilter = s.useBicubicFilter;
  useClipAABB = s.useClipAABB;
  useDilation = s.useDilation;
  useTonemap = s.useTonemap;
  useVarianceClipping = s.useVarianceClipping;
  useYCoCgSpace = s.useYCoCgSpace;
  useMotionVector = s.useMotionVector;
  use4Tap = s.use4Tap;
  gamma = s.stability;
  sharp = s.sharpenStrength;
  prevSharp = s.historySharpening;
  ConfigureInput(useMotionVector ? engine::ScriptableRenderPassInput::Depth |
                                       engine::ScriptableRenderPassInput::Motion
                                 : engine::ScriptableRenderPassInput::Depth);
}

void TAAPass::CleanUp(int cameraHash) {
  auto it = taaTextures.find(cameraHash);
  if (it == taaTextures.end()) return;
  it->second.Release();
  taaTextures.erase(it);
}

void TAAPass::CleanUpAll() {
  for (auto& [key, pair] : taaTextures) pair.Release();
  taaTextures.clear();
}

TAATextureSwap TAAPass::allocRT(engine::ScriptableRenderContext& context, CommandBuffer& cmd,
                                const RenderTextureDescriptor& d,
                                const RenderTargetIdentifier& source) {
  TAATextureSwap pair(d);
  // Both start as the current image, so the first resolve blends with itself.
  CommonDraw::DrawTAA(cmd, source, pair.TAATextureA(), material, taaSourceTex, kCopyPass);
  CommonDraw::DrawTAA(cmd, source, pair.TAATextureB(), material, taaSourceTex, kCopyPass);
  context.ExecuteCommandBuffer(cmd);
  cmd.Clear();
  pair.swap = true;
  return pair;
}

TAATextureSwap& TAAPass::genRT(engine::ScriptableRenderContext& context, CommandBuffer& cmd,
                               int key, const RenderTextureDescriptor& d,
                               const RenderTargetIdentifier& source) {
  auto it = taaTextures.find(key);
  if (it == taaTextures.end())
    return taaTextures.emplace(key, allocRT(context, cmd, d, source)).first->second;
  TAATextureSwap& pair = it->second;
  const RenderTextureDescriptor& old = pair.Descriptor();
  // A survivor of a lost pair is released too: nothing else would ever free it.
  if (pair.CheckTextureNull() || old.width != d.width || old.height != d.height ||
      old.colorFormat != d.colorFormat) {
    pair.Release();
    pair = allocRT(context, cmd, d, source);
  }
  return pair;
}

void TAAPass::Execute(engine::ScriptableRenderContext& context, engine::RenderingData& data) {
  const engine::CameraData& cd = data.cameraData;
  if (!engine::IsAlive(material) || !engine::IsAlive(cd.camera)) return;
  const engine::Camera& camera = *cd.camera;
  engine::ScriptableRenderer* r = renderer ? renderer : cd.renderer;
  const RenderTargetIdentifier source =
      r ? r->cameraColorTarget() : RenderTargetIdentifier::CameraTarget();

  CommandBuffer* cmd = CommandBufferPool::Get(ProfilingName);
  cmd->SetViewProjectionMatrices(Matrix4x4::identity(), Matrix4x4::identity());

  RenderTextureDescriptor d = cd.cameraTargetDescriptor;
  d.useMipMap = false;
  d.autoGenerateMips = false;
  d.depthBufferBits = 0;
  d.msaaSamples = 1;
  if (use32Bit) d.colorFormat = engine::RenderTextureFormat::ARGBFloat;
  TAATextureSwap& pair =
      genRT(context, *cmd, InstanceCustomStruct::TAASetting::HashOf(camera), d, source);

  material->SetMatrix(taaPrevViewProj, prevViewProj);
  cmd->SetGlobalVector(taaOffset, {offset[0], offset[1], 0, 0});
  material->SetVector(taaParams0, {blend, gamma, sharp, prevSharp});
  material->SetKeyword("_TAA_AntiGhosting", antiGhosting);
  material->SetKeyword("_TAA_UseMotionVector", useMotionVector && !cd.isSceneViewCamera());
  material->SetKeyword("_TAA_UseBlurSharpenFilter", useSharpenFilter);
  material->SetKeyword("_TAA_UseBicubicFilter", useBicubicFilter);
  material->SetKeyword("_TAA_UseClipAABB", useClipAABB);
  material->SetKeyword("_TAA_UseDilation", useDilation);
  material->SetKeyword("_TAA_UseTonemap", useTonemap);
  material->SetKeyword("_TAA_UseVarianceClipping", useVarianceClipping);
  material->SetKeyword("_TAA_UseYCoCgSpace", useYCoCgSpace);
  material->SetKeyword("_TAA_Use4Tap", use4Tap);

  const bool intoB = pair.swap;
  pair.Swap();
  const Ref<RenderTexture>& written = intoB ? pair.TAATextureB() : pair.TAATextureA();
  const Ref<RenderTexture>& history = intoB ? pair.TAATextureA() : pair.TAATextureB();
  material->SetTexture(taaTexture, history);
  CommonDraw::DrawTAA(*cmd, source, written, material, taaSourceTex, kResolvePass);
  CommonDraw::DrawTAA(*cmd, written, source, material, taaSourceTex, kCopyPass);

  cmd->SetViewProjectionMatrices(camera.worldToCameraMatrix(), camera.projectionMatrix());
  context.ExecuteCommandBuffer(*cmd);
  CommandBufferPool::Release(cmd);
}

// --- the holder ---

InstanceCustomStruct::TAASetting::TAASetting()
    : m_TAAPass(std::make_unique<TAAPass>()), m_TAACameraPass(std::make_unique<CameraTAAPass>()) {}

bool InstanceCustomStruct::TAASetting::getShader(const TAACameraDetector& detector) {
  if (engine::IsAlive(shader)) return true;
  if (!engine::IsAlive(detector.shader)) return false;
  shader = detector.shader;
  return true;
}

bool InstanceCustomStruct::TAASetting::getMaterial() {
  if (engine::IsAlive(material)) return true;
  material = nullptr;
  if (!engine::IsAlive(shader) || !shader->isSupported) return false;
  material = std::make_shared<engine::Material>(shader);
  material->set_name("TAAMaterial");
  material->set_hideFlags(engine::HideFlags::NotSaved);
  return true;
}

bool InstanceCustomStruct::TAASetting::Apply(engine::ScriptableRenderer& renderer,
                                             const engine::RenderingData& data,
                                             const TAAQualitySettings& settings) {
  if (!getMaterial()) return false;
  const engine::Camera& camera = *data.cameraData.camera;
  const int key = HashOf(camera);
  const Matrix4x4 projection = camera.projectionMatrix();
  const Matrix4x4 viewProj = projection * camera.worldToCameraMatrix();

  const int count = std::clamp(settings.HaltonSequenceCount, 2, HaltonSequence::kMaxCount);
  auto it = haltonSequences.find(key);
  if (it != haltonSequences.end() && it->second.count != count) {
    haltonSequences.erase(it);
    it = haltonSequences.end();
  }
  if (it == haltonSequences.end()) it = haltonSequences.emplace(key, HaltonSequence(count)).first;
  HaltonSequence& state = it->second;
  if (state.prevViewProj == Matrix4x4::zero()) state.prevViewProj = viewProj;

  const engine::Vector2 j = state.Get();
  const float w = static_cast<float>(data.cameraData.cameraTargetDescriptor.width);
  const float h = static_cast<float>(data.cameraData.cameraTargetDescriptor.height);
  // A non-finite scale would reach the projection and the offset: it acts as 1.
  const float s = std::isfinite(settings.jitterScale) ? settings.jitterScale : 1.0f;
  const float jx = (2 * j.x - 1) * s / w;
  const float jy = (2 * j.y - 1) * s / h;
  Matrix4x4 jittered = projection;
  // Both forms move the image by the same sub-pixel amount.
  if (camera.orthographic) {
    jittered(0, 3) -= jx;
    jittered(1, 3) -= jy;
  } else {
    jittered(0, 2) += jx;
    jittered(1, 2) += jy;
  }
  m_TAACameraPass->JitteredMatrix = jittered;
  renderer.EnqueuePass(m_TAACameraPass.get());
  m_TAAPass->Setup(&renderer, material, state.prevViewProj, (j.x - 0.5f) * s / w,
                   (j.y - 0.5f) * s / h, settings);
  renderer.EnqueuePass(m_TAAPass.get());

  state.prevViewProj = viewProj;
  state.frameCount = engine::Time::frameCount();
  return true;
}

void InstanceCustomStruct::TAASetting::Sweep() {
  if (haltonSequences.empty()) return;
  const int now = engine::Time::frameCount();
  std::array<int, SweepLimit> stale{};
  std::size_t n = 0;
  for (const auto& [key, state] : haltonSequences) {
    if (now - state.frameCount <= StaleFrames) continue;
    stale[n++] = key;
    if (n == stale.size()) break;
  }
  if (n == 0) return;
  for (std::size_t i = 0; i < n; ++i) {
    haltonSequences.erase(stale[i]);
    m_TAAPass->CleanUp(stale[i]);
  }
  if (haltonSequences.empty()) DestroyMaterial();
}

void InstanceCustomStruct::TAASetting::Release() {
  haltonSequences.clear();
  m_TAAPass->CleanUpAll();
  DestroyMaterial();
}

void InstanceCustomStruct::TAASetting::DestroyMaterial() {
  if (material) engine::Object::DestroyForMode(material);
  material = nullptr;
  m_TAAPass->material = nullptr;
}

}  // namespace krodu
