/*
 * Sets up and tears down the shadow map, fits the light's orthographic volume around the casters,
 * and binds the map on the materials that receive it. InitTex runs the chain on enable: tier
 * settings, caster list, bounding box, depth map, light matrices, then the material writes, each
 * step reading what the earlier ones stored in members. ReleaseTex walks it back on disable and on
 * destroy. Between the two, a begin-camera callback passes each camera on, and Update steps the
 * retry routine. Materials are written through the renderers' shared lists, so what is bound stays
 * on them until it is unbound.
 */
#include "render/features/aabb_shadow_fish.h"

#include <algorithm>
#include <cmath>

#include "engine/core/application.h"
#include "engine/core/scene_object.h"
#include "engine/core/time.h"
#include "engine/render/device.h"
#include "engine/render/pipeline.h"
#include "engine/render/pipeline_data.h"
#include "render/features/quality_level.h"

namespace krodu {

KRODU_DEFINE_TYPE(AABBShadowFish, "AABBShadowFish",
                  {.executeInEditMode = true, .required = {&engine::Light::StaticType}})

using engine::Material;
using engine::Matrix4x4;
using engine::Ref;
using engine::Renderer;
using engine::Vector3;
using engine::Vector4;

const Vector4 AABBShadowFish::DummyDyShadowTexelSize{1, 1, 1, 1};

// The function-local static looks the name up once, on the first call; the four functions below do
// the same.
int AABBShadowFish::DyShadowID() {
  static const int id = engine::PropertyToID("_DyShadow");
  return id;
}
int AABBShadowFish::DyShadowTexelSizeID() {
  static const int id = engine::PropertyToID("_DyShadow_TexelSize");
  return id;
}
int AABBShadowFish::CustomShadowBiasID() {
  static const int id = engine::PropertyToID("_CustomShadowBias");
  return id;
}
int AABBShadowFish::LightDyVPID() {
  static const int id = engine::PropertyToID("_LightDyVP");
  return id;
}
int AABBShadowFish::MainWorldLightID() {
  static const int id = engine::PropertyToID("_MainWorldLight");
  return id;
}

AABBShadowFish::AABBShadowFish() {
  registeredShadowMaterials_.reserve(16);
  registeredShadowMaterialSet_.reserve(16);
  materialBuffer_.reserve(4);
  rendererBuffer_.reserve(32);
  filteredBuffer_.reserve(32);
  shadowSubMeshCounts_.reserve(32);
  shadowSubMeshDrawMasks_.reserve(32);
}

// Tolerates null and already destroyed objects, so callers can pass a member without testing it.
void AABBShadowFish::DestroyHelper(const Ref<engine::Object>& object) {
  if (!engine::IsAlive(object)) return;
  engine::Object::DestroyForMode(object);
}

// --- lifecycle ---

void AABBShadowFish::OnEnable() {
  InitTex();
  // InitTex disables the component when IOSShadowShader is missing; subscribing after that would
  // leave a callback on a component that is off.
  if (!enabled()) return;
  // Token 0 means not subscribed. Dropping an older subscription first keeps one callback per
  // component, so a camera is not handled twice.
  if (beginCameraToken_ != 0)
    engine::RenderPipelineManager::beginCameraRendering.Remove(beginCameraToken_);
  beginCameraToken_ = engine::RenderPipelineManager::beginCameraRendering.Add(
      [this](engine::ScriptableRenderContext& context, const Ref<engine::Camera>& camera) {
        OnBeginCameraRendering(context, camera);
      });
}

void AABBShadowFish::Update() {
  if (retry_.running && engine::Time::timeAsDouble() >= retry_.resumeAt) StepRetry();
}

void AABBShadowFish::OnDisable() {
  // The callback captures this, so it is removed before the resources go and before the component
  // can be destroyed.
  if (beginCameraToken_ != 0) {
    engine::RenderPipelineManager::beginCameraRendering.Remove(beginCameraToken_);
    beginCameraToken_ = 0;
  }
  ReleaseTex();
}

void AABBShadowFish::OnDestroy() {
  ReleaseTex();
}

// The order matters: UpdateInitMessage sets RTScale, which sizes the depth map, and Bias_float,
// which ApplyShadowData writes. GetRenderers fills the list that CalculateBounds encloses, and the
// light camera needs the map as its target. ApplyShadowData comes last because it binds both the
// map and lightVP_.
void AABBShadowFish::InitTex() {
  currentPipeline_ = engine::GraphicsSettings::currentRenderPipeline();
  pipelineName_ = engine::IsAlive(currentPipeline_) ? currentPipeline_->name() : std::string();
  UpdateInitMessage();
  if (!engine::IsAlive(IOSShadowShader)) {
    ReleaseTex();
    set_enabled(false);
    return;
  }
  GetRenderers();
  ApplyShadowKeyword(true);
  CalculateBounds();
  directionalLight_ = sceneObject()->GetComponent<engine::Light>();
  EnsureDepthRT();
  if (UseCommandBufferShadow) {
    if (!shadowCommands_)
      shadowCommands_ = std::make_unique<engine::CommandBuffer>("AABBShadowFish");
    UpdateLightMatrices();
  } else {
    if (!engine::IsAlive(lightCam_))
      lightCam_ = InitLightCam(*sceneObject(), depthRT_);
    else
      lightCam_->targetTexture = depthRT_;
    UpdateShaderVP();
  }
  ApplyShadowData();
  initializedUseDirectCommandBuffer_ = UseCommandBufferShadow;
}

// Keywords and textures are taken off the materials first, while the receiver and registered lists
// still name them; clearing the lists earlier would leave materials bound to a map that is about
// to be released. Each step tolerates an absent resource, so a second call, as from OnDestroy
// after OnDisable, does no harm.
void AABBShadowFish::ReleaseTex() {
  isReleasing_ = true;
  ApplyShadowKeyword(false);
  UnbindRegisteredShadowMaterials();

  StopAllRoutines();
  CleanupIOSMaterials();
  CleanupIOSObjects();
  RestoreCasterLayers();

  // The reference can outlast the engine object, hence two tests: a dead camera is only forgotten,
  // a live one is also detached from the map before ReleaseDepthRT frees it.
  if (lightCam_) {
    if (engine::IsAlive(lightCam_)) {
      lightCam_->targetTexture = nullptr;
      // Off at once: until its deferred destroy it would otherwise render to the screen.
      lightCam_->sceneObject()->SetActive(false);
      DestroyHelper(engine::RefOf(lightCam_->sceneObject()));
    }
    lightCam_ = nullptr;
  }
  DestroyHelper(DrawMeshShadow_);
  DrawMeshShadow_ = nullptr;
  ReleaseDepthRT();
  if (shadowCommands_) {
    shadowCommands_->Release();
    shadowCommands_.reset();
  }
  ReleaseBakedMeshes();

  shadowSubMeshCounts_.clear();
  shadowSubMeshDrawMasks_.clear();
  registeredShadowMaterials_.clear();
  registeredShadowMaterialSet_.clear();
  IOSShadow.clear();
  rendererBuffer_.clear();
  materialBuffer_.clear();
  addRenderSet_.clear();
  outerRenderSet_.clear();

  shadowVolumeValid_ = false;
  hasRootsSignature_ = false;
  lastRootsSignature_ = 0;
  hasActivationSignature_ = false;
  lastActivationSignature_ = 0;
  layerShadow_ = -1;
  lastShadowRenderFrame_ = -1;
  isReleasing_ = false;
}

// --- tier ---

void AABBShadowFish::UpdateInitMessage() {
  OpenShadow = ShouldEnableShadow();
  Bias_float = ShouldEnableBias();
  RTScale = ShouldEnableScale();
}

bool AABBShadowFish::ShouldEnableShadow() const {
  return ByQualityLevel<bool>(pipelineName_, true, HighShaow, MiddleShadow, LowShadow, false);
}

float AABBShadowFish::ShouldEnableBias() const {
  return ByQualityLevel<float>(pipelineName_, Bias, HighBias, MiddleBias, LowBias, 20);
}

// The result divides the map's sides, so a larger value gives a coarser map: a side of 1024 at the
// default low scale of 1.5 is 682.67, rounded up to 683 texels.
float AABBShadowFish::ShouldEnableScale() const {
  return ByQualityLevel<float>(pipelineName_, 1, HighShaowScale, MiddleShadowScale, LowShadowScale,
                               1);
}

// --- box and light volume ---

void AABBShadowFish::CalculateBounds() {
  // Starting from a tiny box at the component's own position keeps the extents above zero when
  // there is no active caster. It also means that the box takes in this position as well as the
  // casters.
  bounds_ = engine::Bounds(transform()->position(), {0.01f, 0.01f, 0.01f});
  for (const auto& caster : ChildrenShadow) {
    if (!engine::IsAlive(caster) || !caster->sceneObject()->activeInHierarchy()) continue;
    bounds_.Encapsulate(caster->bounds());
  }
  // The light is on this same scene object, so this moves the component's own transform, from
  // which the next call starts its box.
  if (BoundsCenterLight && engine::IsAlive(directionalLight_))
    directionalLight_->transform()->set_position(bounds_.center);
  // The eight corners run with z fastest and x slowest. With centre (1, 0, 0) and extents (2, 1,
  // 1), corner 0 is (-1, -1, -1) and corner 7 is (3, 1, 1).
  const Vector3 c = bounds_.center, e = bounds_.extents;
  int i = 0;
  for (float sx : {-1.0f, 1.0f})
    for (float sy : {-1.0f, 1.0f})
      for (float sz : {-1.0f, 1.0f})
        boundsVertices_[static_cast<std::size_t>(i++)] = {c.x + sx * e.x, c.y + sy * e.y,
                                                          c.z + sz * e.z};
}

// Needs a current bounds_ and boundsVertices_ from CalculateBounds. Without a live light, the
// component's own transform gives the direction.
void AABBShadowFish::UpdateLightMatrices() {
  const engine::Transform* light =
      engine::IsAlive(directionalLight_) ? directionalLight_->transform() : transform();
  const Vector3 c = bounds_.center, e = bounds_.extents;
  const float r = e.magnitude();
  const Vector3 f = light->forward();
  const engine::Quaternion q = light->rotation();
  // Stepping back from the centre by the half diagonal r puts the whole box in front of the
  // origin, whichever way the light points. In light space the box is then centred on x = 0, y =
  // 0, so a symmetric projection fits it.
  const Vector3 o = c - f * r;
  const Matrix4x4 worldToLight = Matrix4x4::TRS(o, q, {1, 1, 1}).inverse();

  Vector3 lo = worldToLight.MultiplyPoint3x4(boundsVertices_[0]), hi = lo;
  for (const Vector3& corner : boundsVertices_) {
    const Vector3 p = worldToLight.MultiplyPoint3x4(corner);
    lo = Vector3::Min(lo, p);
    hi = Vector3::Max(hi, p);
  }
  const float w = hi.x - lo.x, h = hi.y - lo.y, d = hi.z - lo.z;
  // The floors hold for NaN settings too: none reaches the matrices.
  using engine::mathf::AtLeast;
  // Half the box's height, scaled by the two camera settings; the width follows by aspect. With h
  // = 4, w = 6, CameraSize 1 and sizeCmaeraScale 2, halfHeight is 4 * 1 * 0.5 / 2 = 1 and
  // halfWidth is 6 / 4 * 1 = 1.5.
  const float halfHeight =
      AtLeast(h * AtLeast(CameraSize, 0.001f) * 0.5f / AtLeast(sizeCmaeraScale, 0.001f), 0.0001f);
  const float halfWidth = AtLeast((h > 0.0001f ? w / h : 1.0f) * halfHeight, 0.0001f);
  const float nearPlane = 0.01f;
  // The box's far side lies at r + d / 2, so d + r leaves d / 2 to spare before Add_FarRender.
  // With r = 5 and d = 6 the box ends at 8 and the plane is at 11.
  const float farPlane = AtLeast(d + r + Add_FarRender, 0.02f);

  // The light's transform looks along +z, while the view space looks along -z, so z is flipped
  // after the change of space.
  lightView_ = Matrix4x4::Scale({1, 1, -1}) * worldToLight;
  lightProj_ =
      Matrix4x4::Ortho(-halfWidth, halfWidth, -halfHeight, halfHeight, nearPlane, farPlane);
  lightVP_ = engine::GL::GetGPUProjectionMatrix(lightProj_, true) * lightView_;

  shadowVolumeOrigin_ = o;
  shadowVolumeRotation_ = q;
  shadowVolumeHalfSize_ = {halfWidth, halfHeight};
  shadowVolumeNear_ = nearPlane;
  shadowVolumeFar_ = farPlane;
  shadowVolumeValid_ = true;
}

// --- depth map ---

void AABBShadowFish::EnsureDepthRT() {
  // A usable map is kept as it is, so new size or scale settings take effect only once it has been
  // released. A map that exists but has lost its created state is replaced.
  if (engine::IsAlive(depthRT_) && depthRT_->IsCreated()) return;
  ReleaseDepthRT();
  depthRT_ = CreateDepthOnlyRT(rtWidth, rtHeight);
}

engine::Ref<engine::RenderTexture> AABBShadowFish::CreateDepthOnlyRT(int width, int height) {
  // 0 and below count as the least scale, the largest map; a NaN scale stays NaN and
  // gives the least side.
  const double s = std::max(RTScale, 0.0001f);
  // Each side is held between 1 and 4096, or the device's own limit where that is lower.
  const engine::WholeRange sides{1, std::min(4096, engine::Device::TextureSides().most)};
  auto side = [&](int size) {
    return engine::ToWhole(static_cast<double>(size) / s, engine::Rounding::Up, sides);
  };
  // Only command-buffer mode gives the map a depth buffer, of 16 bits; the value is fixed when the
  // map is created.
  engine::RenderTextureDescriptor descriptor(side(width), side(height),
                                             engine::RenderTextureFormat::RHalf,
                                             UseCommandBufferShadow ? 16 : 0);
  descriptor.useMipMap = false;
  descriptor.autoGenerateMips = false;
  auto texture = std::make_shared<engine::RenderTexture>(descriptor);
  texture->set_name(std::string(DepthTextureName));
  texture->wrapMode = engine::TextureWrapMode::Clamp;
  // Point sampling returns a stored depth, not a blend of neighbouring depths that belongs to no
  // surface.
  texture->filterMode = engine::FilterMode::Point;
  texture->Create();
  return texture;
}

void AABBShadowFish::ReleaseDepthRT() {
  if (!depthRT_) return;
  if (engine::IsAlive(depthRT_)) {
    depthRT_->Release();
    DestroyHelper(depthRT_);
  }
  depthRT_ = nullptr;
}

// Holds the reciprocal sides, then the sides: a 1024 by 512 map gives (1/1024, 1/512, 1024, 512).
Vector4 AABBShadowFish::GetDyShadowTexelSize() const {
  if (!engine::IsAlive(depthRT_)) return DummyDyShadowTexelSize;
  const float w = static_cast<float>(std::max(depthRT_->width(), 1));
  const float h = static_cast<float>(std::max(depthRT_->height(), 1));
  return {1 / w, 1 / h, w, h};
}

// --- receivers ---

void AABBShadowFish::BindDyShadowTexture(Material& material, bool enable) {
  // Enabling without a live map falls through to the unbound state, so a material never gets a
  // dead texture from here.
  if (enable && engine::IsAlive(depthRT_)) {
    material.SetTexture(DyShadowID(), depthRT_);
    material.SetVector(DyShadowTexelSizeID(), GetDyShadowTexelSize());
  } else {
    material.SetTexture(DyShadowID(), nullptr);
    material.SetVector(DyShadowTexelSizeID(), DummyDyShadowTexelSize);
  }
}

// Returns false for a material already taken, so one shared by several renderers is written once
// per pass. The raw pointer keys stay valid because registeredShadowMaterials_ holds a reference
// to each; the two lists must be changed together.
bool AABBShadowFish::RegisterShadowMaterial(const Ref<Material>& material) {
  const Material* key = material.get();
  auto it = std::lower_bound(registeredShadowMaterialSet_.begin(),
                             registeredShadowMaterialSet_.end(), key);
  if (it != registeredShadowMaterialSet_.end() && *it == key) return false;
  registeredShadowMaterialSet_.insert(it, key);
  registeredShadowMaterials_.push_back(material);
  return true;
}

void AABBShadowFish::ApplyShadowData() {
  const auto& receivers = Receivers();
  if (receivers.empty()) return;
  registeredShadowMaterials_.clear();
  registeredShadowMaterialSet_.clear();
  bool metNull = false;
  for (const auto& renderer : receivers) {
    if (!engine::IsAlive(renderer)) {
      metNull = true;
      continue;
    }
    for (const auto& material : renderer->sharedMaterials) {
      // Materials whose shader has no shadow map property are left alone and not registered.
      if (!engine::IsAlive(material) || !material->HasProperty(DyShadowID())) continue;
      if (!RegisterShadowMaterial(material)) continue;
      BindDyShadowTexture(*material, true);
      material->SetFloat(CustomShadowBiasID(), Bias_float);
      material->SetFloat(MainWorldLightID(), 1);
      material->SetMatrix(LightDyVPID(), lightVP_);
      if (OpenLocalKeyWord) material->EnableKeyword(KeyWordName);
    }
  }
  if (!OpenLocalKeyWord && !registeredShadowMaterials_.empty())
    engine::Shader::EnableKeyword(GlobalShadowKeyword);
  // Asked for once, after the walk, however many dead renderers were met.
  if (metNull) RequestRendererRefresh();
}

// Unlike ApplyShadowData, this touches every live shared material of the receivers, without a
// property test or registration. Enabling binds no texture, since InitTex calls it before the
// depth map is ensured; disabling clears the texture too.
void AABBShadowFish::ApplyShadowKeyword(bool enable) {
  const auto& receivers = Receivers();
  if (receivers.empty()) return;
  bool visited = false, metNull = false;
  for (const auto& renderer : receivers) {
    if (!engine::IsAlive(renderer)) {
      metNull = true;
      continue;
    }
    visited = true;
    for (const auto& material : renderer->sharedMaterials) {
      if (!engine::IsAlive(material)) continue;
      if (OpenLocalKeyWord) material->SetKeyword(KeyWordName, enable);
      if (enable)
        material->SetFloat(MainWorldLightID(), 1);
      else
        BindDyShadowTexture(*material, false);
    }
  }
  // With no live receiver the global keyword stays as it was.
  if (visited && !OpenLocalKeyWord) {
    if (enable)
      engine::Shader::EnableKeyword(GlobalShadowKeyword);
    else
      engine::Shader::DisableKeyword(GlobalShadowKeyword);
  }
  if (metNull) RequestRendererRefresh();
}

// Works from the registered list, not from the renderers, so it also reaches materials that a
// renderer has swapped out since the last ApplyShadowData. The global keyword is left to
// ApplyShadowKeyword.
void AABBShadowFish::UnbindRegisteredShadowMaterials() {
  for (const auto& material : registeredShadowMaterials_) {
    if (!engine::IsAlive(material)) continue;
    BindDyShadowTexture(*material, false);
    if (OpenLocalKeyWord) material->DisableKeyword(KeyWordName);
  }
}

}  // namespace krodu
