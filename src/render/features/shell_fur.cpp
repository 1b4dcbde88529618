#include "render/features/shell_fur.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/core/application.h"
#include "engine/core/log.h"
#include "engine/core/scene_object.h"
#include "engine/core/time.h"
#include "engine/core/transform.h"
#include "engine/render/device.h"
#include "engine/render/graphics.h"
#include "engine/render/pipeline.h"
#include "engine/render/pipeline_asset.h"
#include "render/features/quality_level.h"

namespace krodu {

KRODU_DEFINE_TYPE(ShellFur_DrawInstancedFur, "ShellFur_DrawInstancedFur",
                  {.executeInEditMode = true})

using engine::Material;
using engine::Quaternion;
using engine::Ref;
using engine::Vector3;
using engine::Vector4;
using Fur = ShellFur_DrawInstancedFur;

namespace {

// Property ids, looked up once: the draw sets them for every camera.
struct Ids {
  int shellIndexBuffer = engine::PropertyToID("_ShellIndexBuffer");
  int shellCount = engine::PropertyToID("_ShellCount");
  int frozenOn = engine::PropertyToID("_FrozenON");
  int frozen = engine::PropertyToID("_Frozen");
  int hurtOn = engine::PropertyToID("_HurtON");
  int hurt = engine::PropertyToID("_Hurt");
  int localToWorld = engine::PropertyToID("_LocalToWorld");
  int worldToLocal = engine::PropertyToID("_WorldToLocal");
  int cull = engine::PropertyToID("_Cull");
  int hasOddNegativeScale = engine::PropertyToID("_HasOddNegativeScale");
  int rootLength = engine::PropertyToID("_RootLength");
  int furLength = engine::PropertyToID("_FurLength");
  int furVelocity = engine::PropertyToID("_FurVelocity");
  int velocityInfluence = engine::PropertyToID("_velocityinfluence");
  int rotationDeltaMatrix = engine::PropertyToID("_RotationDeltaMatrix");
  int angularInfluence = engine::PropertyToID("_angularinfluence");
};

const Ids& PropertyIds() {
  static const Ids ids;
  return ids;
}

bool Finite(float v) {
  return std::isfinite(v);
}

// A copy that lives only at run time: kept out of the scene and the saved assets.
Ref<Material> RuntimeCopy(const Material& source) {
  auto copy = source.Copy();
  copy->set_hideFlags(engine::HideFlags::NotSavedAndHidden);
  return copy;
}

// What a begin-camera handler can know of a renderer's visibility: the frame's first
// camera runs its handlers before any culling of that frame.
bool Visible(const engine::Renderer& renderer) {
  return renderer.isVisible() || renderer.visibleLastFrame();
}

}  // namespace

// --- tier ---

Fur::PhysicsType Fur::PipelineSettings::GetPhysicsType() const {
  if (movePhysics && rotatePhysics) return PhysicsType::Both;
  if (movePhysics) return PhysicsType::Move;
  if (rotatePhysics) return PhysicsType::Rotate;
  return PhysicsType::None;
}

Fur::PipelineSettings Fur::GetCurrentSettings() const {
  return ByQualityLevel<PipelineSettings>(pipelineName_, ultraSettings, highSettings,
                                          mediumSettings, lowSettings,
                                          PipelineSettings(0, false, false));
}

bool Fur::IsPhysicsEnabled(PhysicsType type) const {
  const PipelineSettings s = GetCurrentSettings();
  switch (type) {
    case PhysicsType::None:
      return false;
    case PhysicsType::Move:
      return s.movePhysics;
    case PhysicsType::Rotate:
      return s.rotatePhysics;
    case PhysicsType::Both:
      return s.movePhysics && s.rotatePhysics;
  }
  return s.movePhysics || s.rotatePhysics;
}

void Fur::ReadPipelineName() {
  auto asset = engine::GraphicsSettings::currentRenderPipeline();
  pipelineName_ = engine::IsAlive(asset) ? asset->name() : std::string();
}

// --- lifecycle ---

void Fur::Awake() {
  const auto& caps = engine::Device::caps();
  if (!caps.supportsComputeShaders || !caps.supportsInstancing) {
    engine::Log::Warning("当前平台不支持ComputeBuffer或GPU Instancing，禁用组件");
    set_enabled(false);
    return;
  }
  isOpenGLES_ = caps.deviceType == engine::GraphicsDeviceType::OpenGLES2 ||
                caps.deviceType == engine::GraphicsDeviceType::OpenGLES3;
  if (isOpenGLES_)
    engine::Log::Info(
        fmt::format("[FUR] OpenGLES detected on {}, using Uniform Array fallback for fur rendering",
                    sceneObject()->name()));
  ReadPipelineName();
  if (shellCount() <= 0) {
    set_enabled(false);
    return;
  }
  // The base material to go back to when the fur is switched off: the field when it was
  // set, else what the renderer shows before the fur's own base material replaces it.
  if (engine::IsAlive(material)) {
    original_ = material;
  } else if (auto* renderer = OwnRenderer()) {
    original_ = renderer->sharedMaterial();
  }
  // Outside play mode the draw uses the asset itself (see SelectShellMaterial).
  if (engine::Application::isPlaying() && engine::IsAlive(ShellMaterial) &&
      !engine::IsAlive(playingShellMat_))
    playingShellMat_ = RuntimeCopy(*ShellMaterial);
  previousPosition_ = transform()->position();
  velocity_ = smoothedVelocity_ = Vector3::zero();
  previousRotation_ = transform()->rotation();
  rotationDelta_ = smoothedRotationDelta_ = Quaternion::identity();
}

void Fur::OnEnable() {
  // Per-tier values are read again at each enable.
  ReadPipelineName();
  GetMeshAndMaterial();
  if (beginCameraToken_ != 0)
    engine::RenderPipelineManager::beginCameraRendering.Remove(beginCameraToken_);
  beginCameraToken_ = engine::RenderPipelineManager::beginCameraRendering.Add(
      [this](engine::ScriptableRenderContext& context, const Ref<engine::Camera>& camera) {
        RuntimeUpdate(context, camera);
      });
}

void Fur::FixedUpdate() {
  if (!engine::Application::isPlaying()) return;
  const PipelineSettings s = GetCurrentSettings();
  if (s.movePhysics || s.rotatePhysics) UpdatePhysicsSimulation(engine::Time::deltaTime());
}

void Fur::OnDisable() {
  CleanupResources();
  if (beginCameraToken_ != 0) {
    engine::RenderPipelineManager::beginCameraRendering.Remove(beginCameraToken_);
    beginCameraToken_ = 0;
  }
}

void Fur::OnDestroy() {
  CleanupResources();
  if (beginCameraToken_ != 0) {
    engine::RenderPipelineManager::beginCameraRendering.Remove(beginCameraToken_);
    beginCameraToken_ = 0;
  }
}

void Fur::OnValidate() {
  needsBufferReinit_ = true;
  if (maxShellsGLES < 32)
    engine::Log::Warning(
        fmt::format("[FUR] maxShellsGLES({0}) 过小，最小建议值为32", maxShellsGLES));
  const int most = std::max({ultraSettings.shellCount, highSettings.shellCount,
                             mediumSettings.shellCount, lowSettings.shellCount});
  if (most > maxShellsGLES)
    engine::Log::Warning(fmt::format("[FUR] 质量设置中的最大层数({0})超过了 maxShellsGLES({1})！",
                                     most, maxShellsGLES) +
                         "\n在OpenGLES设备上会被截断，请增大 maxShellsGLES(最大64) 或降低质量配置");
}

// --- mesh, materials, buffers ---

engine::Renderer* Fur::OwnRenderer() const {
  if (auto smr = sceneObject()->GetComponent<engine::SkinnedMeshRenderer>()) return smr.get();
  if (auto mr = sceneObject()->GetComponent<engine::MeshRenderer>()) return mr.get();
  return nullptr;
}

void Fur::GetMeshAndMaterial() {
  skinnedMeshRenderer_ = sceneObject()->GetComponent<engine::SkinnedMeshRenderer>();
  meshRenderer_ = nullptr;
  engine::Renderer* renderer = nullptr;
  if (skinnedMeshRenderer_) {
    renderer = skinnedMeshRenderer_.get();
    mesh = skinnedMeshRenderer_->sharedMesh;
    material = skinnedMeshRenderer_->sharedMaterial();
    if (!engine::IsAlive(bakedMesh_)) {
      const std::string base = engine::IsAlive(mesh) ? mesh->name() : sceneObject()->name();
      bakedMesh_ = std::make_shared<engine::Mesh>(base + " (Fur)");
      bakedMesh_->set_hideFlags(engine::HideFlags::NotSavedAndHidden);
      needsBufferReinit_ = true;
    }
  } else {
    auto filter = sceneObject()->GetComponent<engine::MeshFilter>();
    auto mr = sceneObject()->GetComponent<engine::MeshRenderer>();
    if (filter && mr) {
      meshRenderer_ = mr;
      renderer = mr.get();
      mesh = filter->sharedMesh;
      material = mr->sharedMaterial();
      currentRenderMesh_ = mesh;
    } else {
      mesh = nullptr;
      material = nullptr;
      currentRenderMesh_ = nullptr;
    }
  }
  if (engine::Application::isPlaying() && engine::IsAlive(FirstMat) && renderer) {
    SafeDestroyMaterial(instanceMaterial_);
    instanceMaterial_ = RuntimeCopy(*FirstMat);
    renderer->set_material(instanceMaterial_);
    material = instanceMaterial_;
    needsBufferReinit_ = true;
  }
}

void Fur::SelectShellMaterial() {
  if (!engine::IsAlive(ShellMaterial)) return;
  if (!engine::Application::isPlaying()) {
    if (playingShellMat_ && playingShellMat_ != ShellMaterial)
      SafeDestroyMaterial(playingShellMat_);
    playingShellMat_ = ShellMaterial;
  } else if (!engine::IsAlive(playingShellMat_)) {
    playingShellMat_ = RuntimeCopy(*ShellMaterial);
  }
}

void Fur::InitBuffers() {
  const Ref<engine::Mesh>& drawMesh =
      engine::IsAlive(currentRenderMesh_) ? currentRenderMesh_ : mesh;
  const int n = shellCount();
  if (!engine::IsAlive(drawMesh) || n <= 0) return;

  SafeRelease(argsBuffer_);
  SafeRelease(buffer_);
  // The shader's array bounds the fallback whatever the field says.
  const int limit = std::clamp(maxShellsGLES, 1, kShaderArraySize);
  const bool clamped = isOpenGLES_ && n > limit;
  const int inUse = clamped ? limit : n;

  const std::array<uint32_t, kArgsWords> args = {
      drawMesh->GetIndexCount(0), static_cast<uint32_t>(inUse), drawMesh->GetIndexStart(0),
      static_cast<uint32_t>(drawMesh->GetBaseVertex(0)), 0u};
  argsBuffer_ = std::make_shared<engine::ComputeBuffer>(
      1, kArgsWords * 4, engine::ComputeBufferType::IndirectArguments);
  argsBuffer_->SetData(std::span<const uint32_t>(args));

  // Heights stay fractions of the tier's count when the fallback cuts the table short.
  shellTable_.resize(static_cast<std::size_t>(inUse));
  for (int i = 0; i < inUse; ++i) {
    const float index = static_cast<float>(i + 1);
    const float height = index / static_cast<float>(n);
    shellTable_[static_cast<std::size_t>(i)] =
        Vector4{index, index * index, height, height * height};
  }

  if (!engine::IsAlive(playingShellMat_)) return;
  const Ids& ids = PropertyIds();
  Material& shell = *playingShellMat_;
  if (isOpenGLES_) {
    // Rebuilt at every draw on this device: the same cut is reported once.
    if (clamped && (loggedClampCount_ != n || loggedClampLimit_ != limit)) {
      loggedClampCount_ = n;
      loggedClampLimit_ = limit;
      engine::Log::Error(fmt::format(
          "[FUR] shellCount({0}) exceeds OpenGLES limit({1})! Clamping to {2}", n, limit, limit));
    }
    shell.EnableKeyword(FallbackKeyword);
    shell.SetVectorArray(ids.shellIndexBuffer, shellTable_);
    if (!hasLoggedGLESFallback_) {
      hasLoggedGLESFallback_ = true;
      engine::Log::Info(fmt::format("[FUR] Using Uniform Array fallback: {0} shells (max: {1})",
                                    shellTable_.size(), limit));
    }
  } else {
    shell.DisableKeyword(FallbackKeyword);
    buffer_ = std::make_shared<engine::ComputeBuffer>(n, kShellEntryBytes,
                                                      engine::ComputeBufferType::Structured);
    buffer_->SetData(std::span<const Vector4>(shellTable_));
    shell.SetBuffer(ids.shellIndexBuffer, buffer_);
  }
  shell.SetInt(ids.shellCount, inUse);
}

void Fur::CleanupResources() {
  SafeRelease(argsBuffer_);
  if (!isOpenGLES_) SafeRelease(buffer_);
  buffer_ = nullptr;
  if (playingShellMat_ && playingShellMat_ != ShellMaterial) SafeDestroyMaterial(playingShellMat_);
  playingShellMat_ = nullptr;
  SafeDestroyMesh(bakedMesh_);
  bakedMesh_ = nullptr;
  if (instanceMaterial_) {
    // The renderer must not be left showing a destroyed material.
    if (auto* renderer = OwnRenderer();
        renderer && renderer->sharedMaterial() == instanceMaterial_ && engine::IsAlive(original_))
      renderer->set_sharedMaterial(original_);
    if (material == instanceMaterial_) material = original_;
    SafeDestroyMaterial(instanceMaterial_);
    instanceMaterial_ = nullptr;
  }
}

void Fur::SafeDestroy(const Ref<engine::Object>& object) {
  if (engine::IsAlive(object)) engine::Object::DestroyForMode(object);
}

void Fur::SafeDestroyMaterial(const Ref<Material>& m) {
  SafeDestroy(m);
}

void Fur::SafeDestroyMesh(const Ref<engine::Mesh>& m) {
  SafeDestroy(m);
}

void Fur::SafeRelease(Ref<engine::ComputeBuffer>& buffer) {
  if (buffer) buffer->Release();
  buffer = nullptr;
}

// --- the draw ---

void Fur::RuntimeUpdate(engine::ScriptableRenderContext& /*context*/,
                        const Ref<engine::Camera>& camera) {
  if (!isActiveAndEnabled() || !isRenderFur || !engine::IsAlive(camera)) return;
  const PipelineSettings settings = GetCurrentSettings();
  if (settings.shellCount < 1) return;

  const int layer = sceneObject()->layer();
  if ((camera->cullingMask & (1u << layer)) == 0) return;
  if (BlockDyshadow && camera->name().find(LightCameraName) != std::string::npos) return;
  if (engine::IsAlive(mainCam) && camera != mainCam &&
      camera->cameraType != engine::CameraType::SceneView)
    return;

  engine::Renderer* renderer = nullptr;
  if (engine::IsAlive(skinnedMeshRenderer_) && engine::IsAlive(bakedMesh_)) {
    renderer = skinnedMeshRenderer_.get();
    // The pose is baked only for a renderer some camera sees.
    if (engine::IsAlive(skinnedMeshRenderer_->sharedMesh) && Visible(*renderer)) {
      skinnedMeshRenderer_->BakeMesh(*bakedMesh_, true);
      currentRenderMesh_ = bakedMesh_;
    }
  } else {
    if (!engine::IsAlive(meshRenderer_)) return;
    renderer = meshRenderer_.get();
    currentRenderMesh_ = mesh;
  }
  if (!Visible(*renderer)) return;
  const Ref<engine::Mesh> drawMesh =
      engine::IsAlive(currentRenderMesh_) ? currentRenderMesh_ : mesh;
  if (!engine::IsAlive(drawMesh)) return;

  // The material is chosen before the buffers are made, so that they bind on the one
  // that draws; without one nothing is made either.
  if (!engine::IsAlive(ShellMaterial)) return;
  SelectShellMaterial();
  const bool playing = engine::Application::isPlaying();
  if (!argsBuffer_ || !buffer_ || needsBufferReinit_ || !playing) InitBuffers();
  needsBufferReinit_ = false;
  if (!engine::IsAlive(playingShellMat_) || !argsBuffer_) return;

  const Ids& ids = PropertyIds();
  Material& shell = *playingShellMat_;
  if (engine::IsAlive(material) && material->HasProperty(ids.frozenOn) &&
      shell.HasProperty(ids.frozenOn)) {
    shell.SetFloat(ids.frozen,
                   material->GetInt(ids.frozenOn) == 1 ? material->GetFloat(ids.frozen) : 0);
    shell.SetFloat(ids.hurt, material->GetInt(ids.hurtOn) == 1 ? material->GetFloat(ids.hurt) : 0);
  }

  if (!playing && (settings.movePhysics || settings.rotatePhysics))
    UpdatePhysicsSimulation(engine::Time::deltaTime());
  SetupPhysicsProperties(settings);

  const engine::Transform& t = *transform();
  shell.SetMatrix(ids.localToWorld, t.localToWorldMatrix());
  shell.SetMatrix(ids.worldToLocal, t.worldToLocalMatrix());
  if (!isOpenGLES_ && buffer_) shell.SetBuffer(ids.shellIndexBuffer, buffer_);

  // A mirrored object turns its triangles inside out: cull the other side.
  const Vector3 scale = t.lossyScale();
  const bool mirrored = scale.x * scale.y * scale.z < 0;
  shell.SetFloat(ids.cull, mirrored ? 1.0f : 2.0f);
  shell.SetFloat(ids.hasOddNegativeScale, mirrored ? -1.0f : 1.0f);
  shell.SetFloat(ids.rootLength, 1.0f / static_cast<float>(std::max(settings.shellCount, 1)));

  const float furLength =
      shell.HasProperty(ids.furLength) ? shell.GetFloat(ids.furLength) : kDefaultFurLength;
  const float pad = 2 * furLength * BoundSizeScale;
  const engine::Bounds bounds(t.position(), drawMesh->bounds().size() + Vector3{pad, pad, pad});

  engine::Graphics::DrawMeshInstancedIndirect(drawMesh, 0, playingShellMat_, bounds, argsBuffer_, 0,
                                              nullptr, /*castShadows=*/false,
                                              /*receiveShadows=*/true, layer, camera,
                                              /*lightProbes=*/false);
}

// --- lag ---

void Fur::SetupPhysicsProperties(const PipelineSettings& settings) {
  if (!engine::IsAlive(playingShellMat_)) return;
  const Ids& ids = PropertyIds();
  Material& shell = *playingShellMat_;
  shell.SetKeyword(MovePhysicsKeyword, settings.movePhysics);
  if (settings.movePhysics) {
    shell.SetVector(ids.furVelocity, Vector4(smoothedVelocity_, 0));
    shell.SetFloat(ids.velocityInfluence, velocityinfluence);
  }
  shell.SetKeyword(RotatePhysicsKeyword, settings.rotatePhysics);
  if (settings.rotatePhysics) {
    shell.SetMatrix(ids.rotationDeltaMatrix, engine::Matrix4x4::Rotate(rotationDelta_));
    shell.SetFloat(ids.angularInfluence, angularinfluence);
  }
}

bool Fur::IsValidVector3(const Vector3& v) {
  return Finite(v.x) && Finite(v.y) && Finite(v.z);
}

bool Fur::IsValidQuaternion(const Quaternion& q) {
  return Finite(q.x) && Finite(q.y) && Finite(q.z) && Finite(q.w);
}

void Fur::UpdatePhysicsSimulation(float dt) {
  if (!engine::Application::isPlaying()) {
    if (!IsValidVector3(smoothedVelocity_)) smoothedVelocity_ = Vector3::zero();
    if (!IsValidQuaternion(smoothedRotationDelta_)) smoothedRotationDelta_ = Quaternion::identity();
  }
  // A step without time (a paused editor) has no velocity to take.
  if (!(dt > 0)) return;
  const engine::Transform& t = *transform();

  const Vector3 position = t.position();
  Vector3 d = position - previousPosition_;
  const float length = d.magnitude();
  if (length > maxVelocity)
    d = (length > 0.00001f ? d * (1.0f / length) : Vector3::zero()) * maxVelocity;
  const float k = 1.0f / std::max(stiffness, 0.001f);
  velocity_ = d * (k / dt);
  const float follow = engine::mathf::Clamp01(dt * velocitySmoothing);
  smoothedVelocity_ = smoothedVelocity_ + (velocity_ - smoothedVelocity_) * follow;
  smoothedVelocity_ = smoothedVelocity_ * std::exp(-damping * dt);
  previousPosition_ = position;

  const Quaternion rotation = t.rotation();
  Quaternion delta = rotation * Quaternion::Inverse(previousRotation_);
  // The same turn the short way round, so that its axis points the way it turned.
  if (delta.w < 0) delta = Quaternion{-delta.x, -delta.y, -delta.z, -delta.w};
  float angle = 0;
  Vector3 axis;
  delta.ToAngleAxis(angle, axis);
  if (angle > 0) {
    angle = std::min(angle * k, maxAngularVelocity * dt);
    smoothedRotationDelta_ =
        Quaternion::Lerp(smoothedRotationDelta_, Quaternion::AngleAxis(angle, axis),
                         engine::mathf::Clamp01(dt * angularVelocitySmoothing));
  } else {
    smoothedRotationDelta_ = Quaternion::Lerp(Quaternion::identity(), smoothedRotationDelta_,
                                              std::exp(-angularDamping * dt));
  }
  rotationDelta_ = smoothedRotationDelta_;
  previousRotation_ = rotation;
}

// --- fur modes ---

void Fur::AdjustMatToggle(int sourceId, int targetId, int& resultId) {
  resultId = targetId;
  if (sourceId == targetId) return;
  engine::Renderer* renderer = OwnRenderer();
  switch (targetId) {
    case 2:
      isRenderFur = false;
      if (engine::Application::isPlaying() && engine::IsAlive(original_) && renderer)
        renderer->set_material(original_);
      break;
    case 1:
      if (engine::IsAlive(FirstMat)) {
        if (renderer) renderer->set_material(FirstMat);
        material = FirstMat;
        isRenderFur = true;
      }
      if (engine::IsAlive(ShellMaterial)) {
        if (playingShellMat_ && playingShellMat_ != ShellMaterial)
          SafeDestroyMaterial(playingShellMat_);
        playingShellMat_ = ShellMaterial;
        // The count, keyword and table were bound on the material it replaces.
        needsBufferReinit_ = true;
      }
      break;
    case 0:
      SafeDestroyMaterial(instanceMaterial_);
      instanceMaterial_ = nullptr;
      if (playingShellMat_ && playingShellMat_ != ShellMaterial)
        SafeDestroyMaterial(playingShellMat_);
      playingShellMat_ = nullptr;
      if (engine::IsAlive(FirstMat)) instanceMaterial_ = RuntimeCopy(*FirstMat);
      if (engine::IsAlive(ShellMaterial)) playingShellMat_ = RuntimeCopy(*ShellMaterial);
      if (instanceMaterial_) {
        if (renderer) renderer->set_material(instanceMaterial_);
        material = instanceMaterial_;
      }
      isRenderFur = true;
      needsBufferReinit_ = true;
      break;
    default:
      break;
  }
}

}  // namespace krodu
