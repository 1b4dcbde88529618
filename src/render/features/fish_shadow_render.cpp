// The fish shadow's depth map, drawn each frame from the begin-camera handler: by the
// hidden light camera in proxy and mesh mode, by a command buffer otherwise.
#include <algorithm>
#include <string>

#include "engine/core/application.h"
#include "engine/core/scene_object.h"
#include "engine/core/time.h"
#include "engine/render/device.h"
#include "engine/render/graphics.h"
#include "engine/render/pipeline_data.h"
#include "render/features/aabb_shadow_fish.h"

namespace krodu {

using engine::Camera;
using engine::Matrix4x4;
using engine::Ref;
using engine::Renderer;
using engine::SkinnedMeshRenderer;
using engine::Vector3;

namespace {

bool OnLayer(int layer, uint32_t mask) {
  return layer >= 0 && layer < 32 && (mask & (1u << layer)) != 0;
}

}  // namespace

uint32_t AABBShadowFish::CurrentLightMask() const {
  const uint32_t base = selfLightCull && engine::IsAlive(directionalLight_)
                            ? directionalLight_->cullingMask
                            : layerMask;
  return base & ~OutlayerMask;
}

void AABBShadowFish::OnBeginCameraRendering(engine::ScriptableRenderContext& context,
                                            const Ref<Camera>& camera) {
  if (!isActiveAndEnabled()) return;
  if (UseCommandBufferShadow != initializedUseDirectCommandBuffer_) {
    ReleaseTex();
    InitTex();
    return;
  }
  if (UseCommandBufferShadow) {
    RenderShadowWithCommandBuffer(context, camera);
    return;
  }
  if (!engine::IsAlive(lightCam_) || camera != lightCam_) return;

  // Proxy and mesh mode share the light camera; a list built for the other one is rebuilt.
  if (childrenShadowHoldsProxies_ != ProxyMode()) GetRenderers();
  RefreshShadowsIfRootsChanged();
  EnsureDepthRT();
  lightCam_->targetTexture = depthRT_;

  uint32_t mask = CurrentLightMask();
  EnsureLayerInMask(mask, SetlayerLight);
  if (enableSync && ProxyMode()) SyncProxyActivation();
  lightCam_->cullingMask = SetlayerLight;
  if (engine::IsAlive(directionalLight_)) directionalLight_->cullingMask = mask;
  if (engine::IsAlive(showCamera)) {
    uint32_t seen = showCamera->cullingMask;
    if (EnsureLayerInMask(seen, SetlayerLight)) showCamera->cullingMask = seen;
  }

  EnsureTransformsAreInLayer();
  CalculateBounds();
  UpdateLightCam();
  UpdateShaderVP();
  ApplyShadowData();
  if (MeshMode() && engine::IsAlive(DrawMeshShadow_)) RenderShadowMeshes();
}

// --- light camera ---

Ref<Camera> AABBShadowFish::InitLightCam(engine::SceneObject& parent,
                                         const Ref<engine::RenderTexture>& texture) {
  auto object = engine::SceneObject::Create(std::string(LightCameraName));
  object->set_hideFlags(engine::HideFlags::NotSaved);
  object->transform()->SetParent(parent.transform(), false);
  auto camera = object->AddComponent<Camera>();
  object->set_name(std::string(LightCameraName) + std::to_string(camera->GetInstanceID()));
  auto data = object->AddComponent<engine::UniversalCameraData>();

  camera->orthographic = true;
  camera->backgroundColor = engine::Color{0, 0, 0, 1};
  camera->clearFlags = engine::CameraClearFlags::Depth;
  camera->targetTexture = texture;
  camera->cullingMask = CurrentLightMask();
  camera->depth = -100;
  camera->depthTextureMode = engine::DepthTextureMode::None;
  camera->useOcclusionCulling = false;

  data->requiresDepthTexture = false;
  data->requiresColorTexture = false;
  data->renderType = engine::CameraRenderType::Base;
  data->renderPostProcessing = false;
  data->renderShadows = false;
  return camera;
}

void AABBShadowFish::UpdateLightCam() {
  if (!engine::IsAlive(lightCam_)) return;
  const engine::Transform* light =
      engine::IsAlive(directionalLight_) ? directionalLight_->transform() : transform();
  const Vector3 c = bounds_.center;
  const float r = bounds_.extents.magnitude();
  const Vector3 f = light->forward();
  const engine::Quaternion q = light->rotation();
  const Vector3 origin = c - f * r;
  engine::Transform* t = lightCam_->transform();
  t->set_position(origin);
  t->set_rotation(q);

  // Fitted in the camera's pose without scale: a scaled (or zero-scaled) parent must not
  // distort or break the fit.
  const Matrix4x4 worldToLocal = Matrix4x4::TRS(origin, q, Vector3::one()).inverse();
  Vector3 lo = worldToLocal.MultiplyPoint3x4(boundsVertices_[0]), hi = lo;
  for (const Vector3& corner : boundsVertices_) {
    const Vector3 p = worldToLocal.MultiplyPoint3x4(corner);
    lo = Vector3::Min(lo, p);
    hi = Vector3::Max(hi, p);
  }
  const float w = hi.x - lo.x, h = hi.y - lo.y, d = hi.z - lo.z;
  // Floors keep the projection finite for a zero, negative or NaN size or scale.
  using engine::mathf::AtLeast;
  lightCam_->orthographicSize =
      AtLeast(h * CameraSize * 0.5f / AtLeast(sizeCmaeraScale, 0.001f), 0.0001f);
  lightCam_->set_aspect(h > 0.0001f ? AtLeast(w / h, 0.0001f) : 1.0f);
  lightCam_->nearClipPlane = 0;
  lightCam_->farClipPlane = AtLeast(d + r + Add_FarRender, 0.02f);
}

void AABBShadowFish::UpdateShaderVP() {
  if (!engine::IsAlive(lightCam_)) return;
  lightVP_ = engine::GL::GetGPUProjectionMatrix(lightCam_->projectionMatrix(), true) *
             lightCam_->worldToCameraMatrix();
}

// --- layers ---

bool AABBShadowFish::EnsureLayerInMask(uint32_t& mask, uint32_t add) {
  if ((mask & add) != 0) return false;
  mask |= add;
  return true;
}

int AABBShadowFish::GetFirstSetBitIndex(uint32_t mask) {
  if (layerShadow_ != -1) return layerShadow_;
  for (int bit = 0; bit < 32; ++bit)
    if (mask & (1u << bit)) {
      layerShadow_ = bit;
      break;
    }
  return layerShadow_;
}

void AABBShadowFish::EnsureTransformsAreInLayer() {
  const bool meshMode = MeshMode();
  for (const auto& caster : ChildrenShadow) {
    if (!engine::IsAlive(caster)) break;
    engine::SceneObject* object = caster->sceneObject();
    if (OnLayer(object->layer(), SetlayerLight) || meshMode) {
      if (!meshMode || !engine::IsAlive(directionalLight_)) continue;
      const int lightLayer = directionalLight_->sceneObject()->layer();
      if (object->layer() == lightLayer) continue;
      movedLayers_.emplace_back(engine::RefOf(object), object->layer());
      object->set_layer(lightLayer);
    } else {
      const int layer = GetFirstSetBitIndex(SetlayerLight);
      if (layer >= 0) object->set_layer(layer);
    }
  }
}

// --- mesh mode ---

void AABBShadowFish::RenderShadowMeshes() {
  const int layer = GetFirstSetBitIndex(SetlayerLight);
  for (std::size_t i = 0; i < ChildrenShadow.size(); ++i) {
    const auto& caster = ChildrenShadow[i];
    if (!engine::IsAlive(caster)) continue;
    if (i >= shadowMeshDatas_.size()) break;
    ShadowMeshData& record = shadowMeshDatas_[i];
    const bool active = enableSync ? caster->sceneObject()->activeInHierarchy() : record.isActive;
    if (!active || !engine::IsAlive(record.mesh)) continue;
    const auto [count, mask] = GetSubMeshDrawInfo(caster);
    if (count < 1) continue;
    int subMesh = -1;
    for (int s = 0; s < std::min(count, 32); ++s)
      if (mask & (1u << s)) {
        subMesh = s;
        break;
      }
    if (subMesh < 0) continue;
    if (auto* skinned = dynamic_cast<SkinnedMeshRenderer*>(caster.get())) {
      skinned->BakeMesh(*record.mesh, true);
      record.matrix = caster->transform()->localToWorldMatrix();
      record.isActive = active;
    }
    engine::Graphics::DrawMesh(record.mesh, record.matrix, DrawMeshShadow_, layer, lightCam_,
                               subMesh, nullptr, false, false);
  }
}

// --- command-buffer mode ---

bool AABBShadowFish::IsShadowTimingCamera(const Ref<Camera>& camera) const {
  if (!engine::IsAlive(camera) || camera == lightCam_) return false;
  return camera->cameraType == engine::CameraType::Game ||
         camera->cameraType == engine::CameraType::SceneView;
}

void AABBShadowFish::RenderShadowWithCommandBuffer(engine::ScriptableRenderContext& context,
                                                   const Ref<Camera>& camera) {
  if (!IsShadowTimingCamera(camera)) return;
  const bool playing = engine::Application::isPlaying();
  const int frame = engine::Time::frameCount();
  if (playing && lastShadowRenderFrame_ == frame) return;
  RefreshShadowsIfRootsChanged();
  if (!engine::IsAlive(directionalLight_) || !engine::IsAlive(DrawMeshShadow_) ||
      ChildrenShadow.empty())
    return;
  lastShadowRenderFrame_ = frame;
  EnsureDepthRT();
  if (!shadowCommands_) shadowCommands_ = std::make_unique<engine::CommandBuffer>("AABBShadowFish");
  if (playing) {
    uint32_t mask = CurrentLightMask();
    EnsureLayerInMask(mask, SetlayerLight);
    directionalLight_->cullingMask = mask;
  }
  CalculateBounds();
  UpdateLightMatrices();
  ApplyShadowData();
  BuildShadowCommands();
  context.ExecuteCommandBuffer(*shadowCommands_);
}

void AABBShadowFish::BuildShadowCommands() {
  engine::CommandBuffer& buffer = *shadowCommands_;
  buffer.Clear();
  buffer.SetRenderTarget(depthRT_);
  buffer.ClearRenderTarget(true, true, engine::Color{0, 0, 0, 1});
  buffer.SetViewProjectionMatrices(lightView_, lightProj_);
  if (shadowSubMeshCounts_.size() != ChildrenShadow.size() ||
      shadowSubMeshDrawMasks_.size() != ChildrenShadow.size())
    RebuildSubMeshCounts();
  lastShadowDrawCount_ = 0;
  lastShadowSkipInactive_ = 0;
  for (std::size_t i = 0; i < ChildrenShadow.size(); ++i) {
    const auto& caster = ChildrenShadow[i];
    if (!engine::IsAlive(caster)) {
      // The rebuild empties the list this loop walks: stop here.
      RequestRendererRefresh();
      break;
    }
    if (!caster->sceneObject()->activeInHierarchy() || !caster->enabled()) {
      ++lastShadowSkipInactive_;
      continue;
    }
    const int count = shadowSubMeshCounts_[i];
    const uint32_t mask = static_cast<uint32_t>(shadowSubMeshDrawMasks_[i]);
    for (int s = 0; s < count; ++s) {
      if ((mask & (1u << (s % 32))) == 0) continue;
      buffer.DrawRenderer(caster, DrawMeshShadow_, s, 0);
      ++lastShadowDrawCount_;
    }
  }
  if (lastShadowDrawCount_ == 0 && !ChildrenShadow.empty()) RetryGetRenderers();
}

}  // namespace krodu
