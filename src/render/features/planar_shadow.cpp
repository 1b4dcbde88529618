/*
 * Draws meshes a second time as flat shadows by feeding plane height, direction, colour, scale and
 * rotation to a shadow material. In the two shadow components Awake settles the quality tier,
 * OnEnable builds the runtime objects, Update keeps them in step with the object, and OnDisable
 * destroys them. Awake has to run first, because OnEnable switches the component off while the
 * tier flag is false. Both share the helpers at the top but place the script offset differently:
 * one hands it to the material, the other moves a child proxy by it. The last component just
 * writes values once into existing materials.
 */
#include "render/features/planar_shadow.h"

#include <algorithm>
#include <string>

#include "engine/render/pipeline_asset.h"
#include "render/features/quality_level.h"

namespace krodu {

KRODU_DEFINE_TYPE(LightSettingsData, "LightSettingsData")
KRODU_DEFINE_TYPE(CreateShadowPlane, "CreateShadowPlane")
KRODU_DEFINE_TYPE(CreateShadowPlaneMultiMat, "CreateShadowPlaneMultiMat")
KRODU_DEFINE_TYPE(GetFishPlaneHeight, "GetFishPlaneHeight")

using engine::Material;
using engine::Ref;

namespace {

const int kShadowRotation = engine::PropertyToID("_ShadowRotation");
const int kShadowScale = engine::PropertyToID("_ShadowScale");
const int kPlanWorldSpacePosY = engine::PropertyToID("_PlanWorldSpacePosY");
const int kShadowColor = engine::PropertyToID("_ShadowColor");
const int kScriptOffset = engine::PropertyToID("_ScriptOffset");
const int kShadowDir = engine::PropertyToID("_ShadowDir");
const int kRef = engine::PropertyToID("_Ref");
const int kCameraViewPos = engine::PropertyToID("_CameraViewPos");
const int kSelelctMainDir = engine::PropertyToID("_SelelctMainDir");
const int kLightZON = engine::PropertyToID("_LightZON");
const int kOpenShadow = engine::PropertyToID("_OpenShadow");

// Missing settings count as a tier that is switched off.
bool TierEnabled(const Ref<LightSettingsData>& data, const std::string& pipelineName) {
  return engine::IsAlive(data) && data->EnabledFor(pipelineName);
}

float PlaneHeight(const engine::Component& self, const Ref<LightSettingsData>& data, float locked,
                  float relative) {
  const bool follow = engine::IsAlive(data) && data->updateHeight;
  return (follow ? self.transform()->position().y : locked) + relative;
}

void Rotation(const Ref<engine::Transform>& plane, Material& material) {
  if (!material.HasProperty(kShadowRotation)) return;
  // Without a live plane, zero angles are written, so a rotation set earlier does not linger in
  // the material.
  const engine::Vector3 e = engine::IsAlive(plane) ? plane->eulerAngles() : engine::Vector3{};
  material.SetVector(kShadowRotation, {e.x, e.y, e.z, 0});
}

void Scale(float scale, Material& material) {
  if (material.HasProperty(kShadowScale))
    material.SetFloat(kShadowScale, CreateShadowPlane::GetSafeShadowScale(scale));
}

// A skinned renderer holds its mesh itself, while other renderers take it from the MeshFilter on
// the same object. The result is null when there is no live mesh, so callers need only a null
// test.
Ref<engine::Mesh> MeshOf(const engine::Renderer& renderer) {
  if (auto* skinned = dynamic_cast<const engine::SkinnedMeshRenderer*>(&renderer))
    return engine::IsAlive(skinned->sharedMesh) ? skinned->sharedMesh : nullptr;
  auto filter = renderer.sceneObject()->GetComponent<engine::MeshFilter>();
  return engine::IsAlive(filter) && engine::IsAlive(filter->sharedMesh) ? filter->sharedMesh
                                                                        : nullptr;
}

// Values shared by both forms; the offset differs between them.
void ApplyCommon(const LightSettingsData& data, Material& material) {
  material.SetColor(kShadowColor, data.shadowColor);
  const engine::Vector3& d = data.lightDirection;
  material.SetVector(kShadowDir, {d.x, d.y, d.z, 0});
  material.SetFloat(kRef, static_cast<float>(data.Ref));
  // These two switches are only ever written as 1; when a setting is off, the material keeps the
  // value it already has.
  if (data.CameraView) material.SetFloat(kCameraViewPos, 1);
  if (data.MainLight) material.SetFloat(kSelelctMainDir, 1);
  material.set_renderQueue(data.Queue);
}

}  // namespace

// --- LightSettingsData ---

LightSettingsData::LightSettingsData() {
  InitializeDefaultValues();
}

void LightSettingsData::InitializeDefaultValues() {
  Ultra.enable = true;
  High.enable = true;
  Medium.enable = false;
  Low.enable = false;
}

bool LightSettingsData::EnabledFor(std::string_view pipelineName) const {
  return ByQualityLevel<bool>(pipelineName, Ultra.enable, High.enable, Medium.enable, Low.enable,
                              Low.enable);
}

std::string CurrentPipelineName() {
  auto asset = engine::GraphicsSettings::currentRenderPipeline();
  return engine::IsAlive(asset) ? asset->name() : std::string();
}

// --- CreateShadowPlane ---

float CreateShadowPlane::GetSafeShadowScale(float scale) {
  // Zero and negative scales become 0.0001, so a finite scale reaches the shader above zero.
  return std::max(scale, 0.0001f);
}

// Reads the pipeline name afresh on each call, whereas isenable keeps the answer found in Awake;
// the two can differ after the pipeline asset changes.
bool CreateShadowPlane::GetCurrentSettingBool() const {
  return TierEnabled(lightSettingsData, CurrentPipelineName());
}

float CreateShadowPlane::GetPlaneWorldSpacePosY() const {
  return PlaneHeight(*this, lightSettingsData, lockedWorldPosY, relativeHeight);
}

void CreateShadowPlane::ApplyShadowPlaneRotation(Material& material) const {
  Rotation(shadowPlaneTransform, material);
}

void CreateShadowPlane::ApplyShadowScale(Material& material) const {
  Scale(shadowScale, material);
}

void CreateShadowPlane::Awake() {
  // The tier is settled once here. OnEnable and Update use the stored flag and do not notice a
  // later change of pipeline asset or tier switches.
  pipelineName = CurrentPipelineName();
  isenable = TierEnabled(lightSettingsData, pipelineName);
}

engine::Bounds CreateShadowPlane::GetExpandedBounds(const engine::Bounds& bounds) const {
  // Twice the expansion, because it applies to both sides: 1.5 turns a size of (2, 4, 2) into (5,
  // 7, 5) around the same centre. A negative expansion counts as 0.
  const float grow = 2 * std::max(boundsExpansion, 0.0f);
  return {bounds.center, bounds.size() + engine::Vector3{grow, grow, grow}};
}

void CreateShadowPlane::ApplyBoundsExpansion() {
  if (!engine::IsAlive(Gamerenderer)) return;
  // The original bounds are taken once, so a repeated call expands from them again and does not
  // grow bounds that are already expanded.
  if (!hasOriginalLocalBounds) {
    originalLocalBounds = Gamerenderer->localBounds();
    hasOriginalLocalBounds = true;
  }
  Gamerenderer->set_localBounds(GetExpandedBounds(originalLocalBounds));
}

void CreateShadowPlane::RestoreOriginalBounds() {
  if (hasOriginalLocalBounds && engine::IsAlive(Gamerenderer))
    Gamerenderer->set_localBounds(originalLocalBounds);
  // Cleared even when the renderer is gone, so the next enable records the bounds of whatever
  // renderer it finds.
  hasOriginalLocalBounds = false;
}

int CreateShadowPlane::GetSubMeshCount() const {
  // -1 stands for no renderer or no mesh; NormalizeBaseMaterialsForMeshRender raises it to one
  // slot.
  if (!engine::IsAlive(Gamerenderer)) return -1;
  auto mesh = MeshOf(*Gamerenderer);
  return mesh ? mesh->subMeshCount() : -1;
}

// Recognises shadow materials by name prefix, or by the replacement shader together with the
// _LightZON property. The second test ignores the name, so any material on that shader with that
// property counts, and callers destroy what matches.
bool CreateShadowPlane::IsRuntimeShadowMaterial(const Ref<Material>& material) const {
  if (!engine::IsAlive(material)) return false;
  if (material->name().starts_with(RuntimeShadowMatPrefix)) return true;
  const auto& data = lightSettingsData;
  return engine::IsAlive(data) && engine::IsAlive(data->replaceNewShader) &&
         material->shader() == data->replaceNewShader && material->HasProperty(kLightZON);
}

// Expects a live Gamerenderer and an empty materials list, both arranged by OnEnable. Base
// materials are collected up to the sub-mesh count and leftover shadow materials are destroyed.
// With two sub-meshes and the list A, B, old shadow, the result is A, B, ready for OnEnable to
// append the new shadow.
void CreateShadowPlane::NormalizeBaseMaterialsForMeshRender() {
  const std::vector<Ref<Material>> current = Gamerenderer->sharedMaterials;
  const std::size_t slots = static_cast<std::size_t>(std::max(GetSubMeshCount(), 1));
  // Runs past the slot count when the renderer has more materials, since a leftover shadow sits
  // after the base ones. Other materials beyond the slots are dropped from the list but not
  // destroyed.
  for (std::size_t i = 0; i < std::max(slots, current.size()); ++i) {
    const Ref<Material> m = i < current.size() ? current[i] : nullptr;
    if (IsRuntimeShadowMaterial(m)) {
      Object::Destroy(m);
    } else if (i < slots && engine::IsAlive(m)) {
      materials.push_back(m);
    }
  }
  if (materials.empty()) {
    const Ref<Material> first = Gamerenderer->sharedMaterial();
    // The first slot's shadow material, destroyed just above, still tests alive until
    // the frame ends: the name test keeps it out.
    if (engine::IsAlive(first) && !IsRuntimeShadowMaterial(first)) materials.push_back(first);
  }
  Gamerenderer->sharedMaterials = materials;
}

// Dereferences the settings without a test, so the caller must have checked them as OnEnable does.
void CreateShadowPlane::ApplyAll(Material& material) const {
  material.SetFloat(kPlanWorldSpacePosY, GetPlaneWorldSpacePosY());
  material.SetFloat(kScriptOffset, lightSettingsData->scriptOffset);
  ApplyShadowPlaneRotation(material);
  ApplyShadowScale(material);
  ApplyCommon(*lightSettingsData, material);
}

void CreateShadowPlane::OnEnable() {
  Gamerenderer = sceneObject()->GetComponent<engine::Renderer>();
  if (!isenable || !engine::IsAlive(Gamerenderer)) {
    set_enabled(false);
    return;
  }
  // Comes before the settings check, which is why the failing branch below has to put the bounds
  // back.
  ApplyBoundsExpansion();
  const auto& data = lightSettingsData;
  if (!engine::IsAlive(data) || !engine::IsAlive(data->replaceNewShader)) {
    RestoreOriginalBounds();
    set_enabled(false);
    return;
  }
  // The prefix is what lets IsRuntimeShadowMaterial find this material again once instanceMat no
  // longer points to it.
  const std::string name =
      std::string(RuntimeShadowMatPrefix) + std::to_string(sceneObject()->GetInstanceID());
  materials.clear();
  // Mesh render mode keeps the base materials and appends the shadow, so A, B becomes A, B, shadow
  // on a mesh with two sub-meshes. The other mode leaves the shadow as the renderer's one
  // material.
  if (data->isMeshRender) {
    NormalizeBaseMaterialsForMeshRender();
    instanceMat = std::make_shared<Material>(data->replaceNewShader);
    instanceMat->SetFloat(kLightZON, 1);
  } else {
    const Ref<Material> first = Gamerenderer->sharedMaterial();
    // Works on a copy so that the shared material keeps its own shader, while its property values
    // carry over to the shadow.
    instanceMat = engine::IsAlive(first) ? first->Copy() : std::make_shared<Material>();
    instanceMat->set_shader(data->replaceNewShader);
  }
  instanceMat->set_name(name);
  materials.push_back(instanceMat);
  Gamerenderer->sharedMaterials = materials;

  instanceMat->set_hideFlags(engine::HideFlags::NotSaved);
  // Must be set before ApplyAll, which reads it for the plane height when the settings do not
  // follow the object.
  lockedWorldPosY = transform()->position().y;
  ApplyAll(*instanceMat);
}

void CreateShadowPlane::Update() {
  if (!engine::IsAlive(lightSettingsData) || !engine::IsAlive(Gamerenderer) || !isenable) return;
  auto& shared = Gamerenderer->sharedMaterials;
  if (shared.empty()) return;
  // OnEnable puts the shadow material last, so the last slot is where it is looked for.
  const Ref<Material> shadow = shared.back();
  if (!engine::IsAlive(shadow)) return;
  // The replaced form keeps its one shadow material in step too (when it is still ours),
  // so its plane follows the object as the appended form's does.
  if (shared.size() == 1 && (lightSettingsData->isMeshRender || shadow != instanceMat)) return;
  // The list was changed from outside and ends in another material. That one is adopted in place
  // of ours: it receives the values below and is destroyed in OnDisable like one made here.
  if (shadow != instanceMat) {
    if (engine::IsAlive(instanceMat)) Object::Destroy(instanceMat);
    instanceMat = shadow;
    materials.clear();
    if (lightSettingsData->isMeshRender)
      for (const auto& m : shared)
        if (engine::IsAlive(m) && m != instanceMat && !IsRuntimeShadowMaterial(m))
          materials.push_back(m);
    materials.push_back(instanceMat);
  }
  Material& m = *instanceMat;
  // The last material may be on a shader without a plane height, in which case none of the values
  // are written.
  if (!m.HasProperty(kPlanWorldSpacePosY)) return;
  m.SetFloat(kPlanWorldSpacePosY, GetPlaneWorldSpacePosY());
  ApplyShadowPlaneRotation(m);
  ApplyShadowScale(m);
  // Colour, offset and direction otherwise keep their values from OnEnable; the flag re-reads them
  // on each update for live tuning. The render queue and _Ref are not refreshed even then.
  if (updateHeightDebug) {
    m.SetColor(kShadowColor, lightSettingsData->shadowColor);
    m.SetFloat(kScriptOffset, lightSettingsData->scriptOffset);
    const engine::Vector3& d = lightSettingsData->lightDirection;
    m.SetVector(kShadowDir, {d.x, d.y, d.z, 0});
  }
}

void CreateShadowPlane::OnDisable() {
  RestoreOriginalBounds();
  if (engine::IsAlive(Gamerenderer)) {
    std::vector<Ref<Material>> kept;
    for (const auto& m : Gamerenderer->sharedMaterials) {
      // Skipped before the runtime test, which would match it as well; it is destroyed once, after
      // the loop, and that also covers a renderer that is already gone.
      if (m == instanceMat) continue;
      if (IsRuntimeShadowMaterial(m)) {
        Object::Destroy(m);
        continue;
      }
      kept.push_back(m);
    }
    Gamerenderer->sharedMaterials = std::move(kept);
  }
  if (engine::IsAlive(instanceMat)) Object::Destroy(instanceMat);
  instanceMat = nullptr;
  materials.clear();
}

// --- CreateShadowPlaneMultiMat ---

bool CreateShadowPlaneMultiMat::GetCurrentSettingBool() const {
  return TierEnabled(lightSettingsData, CurrentPipelineName());
}

float CreateShadowPlaneMultiMat::GetPlaneWorldSpacePosY() const {
  return PlaneHeight(*this, lightSettingsData, lockedWorldPosY, relativeHeight);
}

void CreateShadowPlaneMultiMat::ApplyShadowPlaneRotation(Material& material) const {
  Rotation(shadowPlaneTransform, material);
}

void CreateShadowPlaneMultiMat::ApplyShadowScale(Material& material) const {
  Scale(shadowScale, material);
}

void CreateShadowPlaneMultiMat::Awake() {
  pipelineName = CurrentPipelineName();
  isenable = TierEnabled(lightSettingsData, pipelineName);
}

Ref<engine::Mesh> CreateShadowPlaneMultiMat::GetSourceMesh() const {
  return engine::IsAlive(sourceRenderer) ? MeshOf(*sourceRenderer) : nullptr;
}

// Keeps the flattened copy out of shadow casting and receiving, probe lighting, motion vectors and
// dynamic occlusion, as it is itself the shadow.
void CreateShadowPlaneMultiMat::ConfigureProxyRenderer(engine::Renderer& renderer) {
  renderer.shadowCastingMode = engine::ShadowCastingMode::Off;
  renderer.receiveShadows = false;
  renderer.lightProbeUsage = engine::LightProbeUsage::Off;
  renderer.reflectionProbeUsage = engine::ReflectionProbeUsage::Off;
  renderer.motionVectorGenerationMode = engine::MotionVectorGenerationMode::ForceNoMotion;
  renderer.allowOcclusionWhenDynamic = false;
}

// Needs live settings with a live shader, and earlier runtime objects already released. It fails
// only before anything has been created, so a caller has nothing to undo on false.
bool CreateShadowPlaneMultiMat::TryBuildShadowProxy() {
  const Ref<engine::Mesh> source = GetSourceMesh();
  if (!source) return false;
  const std::string id = std::to_string(sceneObject()->GetInstanceID());
  // The proxy gets its own copy because ReleaseRuntimeResources destroys runtimeMesh; the source
  // mesh must outlive it.
  runtimeMesh = source->Copy();
  runtimeMesh->set_name(std::string(RuntimeMeshPrefix) + id);
  runtimeMesh->set_hideFlags(engine::HideFlags::NotSavedAndHidden);

  const auto& data = *lightSettingsData;
  instanceMat = std::make_shared<Material>(data.replaceNewShader);
  instanceMat->set_name(std::string(RuntimeShadowMatPrefix) + id);
  instanceMat->set_hideFlags(engine::HideFlags::NotSaved);
  if (data.isMeshRender) instanceMat->SetFloat(kLightZON, 1);

  shadowProxyGo = engine::SceneObject::Create(std::string(ShadowProxyName));
  shadowProxyGo->set_hideFlags(engine::HideFlags::NotSaved);
  shadowProxyGo->set_layer(sceneObject()->layer());
  engine::Transform* t = shadowProxyGo->transform();
  // The proxy starts exactly on its parent, and UpdateShadowProxyTransform then moves it in world
  // space.
  t->SetParent(transform(), false);
  t->set_localPosition({});
  t->set_localRotation(engine::Quaternion::identity());
  t->set_localScale({1, 1, 1});

  // Sharing the source's bones and root bone makes the copy take the same pose without being
  // animated separately.
  if (auto* skinned = dynamic_cast<engine::SkinnedMeshRenderer*>(sourceRenderer.get())) {
    auto proxy = shadowProxyGo->AddComponent<engine::SkinnedMeshRenderer>();
    proxy->sharedMesh = runtimeMesh;
    proxy->rootBone = skinned->rootBone;
    proxy->bones = skinned->bones;
    proxy->quality = skinned->quality;
    proxy->updateWhenOffscreen = skinned->updateWhenOffscreen;
    proxy->set_localBounds(skinned->localBounds());
    shadowProxyRenderer = proxy;
  } else {
    shadowProxyGo->AddComponent<engine::MeshFilter>()->sharedMesh = runtimeMesh;
    shadowProxyRenderer = shadowProxyGo->AddComponent<engine::MeshRenderer>();
  }
  ConfigureProxyRenderer(*shadowProxyRenderer);
  // One slot per sub-mesh, all pointing to the same material: three sub-meshes give three
  // references to instanceMat. A count of 0 still gets one slot.
  shadowProxyRenderer->sharedMaterials.assign(
      static_cast<std::size_t>(std::max(runtimeMesh->subMeshCount(), 1)), instanceMat);
  return true;
}

void CreateShadowPlaneMultiMat::UpdateShadowProxyTransform() {
  if (!engine::IsAlive(shadowProxyGo)) return;
  const engine::Vector3 p = transform()->position();
  // With the object at height 2, a relative height of 0.5 and an offset of 0.1, a following proxy
  // sits at 2.4. The height comes from the owner and not from the proxy, so repeated calls do not
  // add up.
  shadowProxyGo->transform()->set_position(
      {p.x, GetPlaneWorldSpacePosY() - lightSettingsData->scriptOffset, p.z});
}

void CreateShadowPlaneMultiMat::ApplyShadowMaterialParams(Material& material) {
  // Reads the height back from the proxy, so UpdateShadowProxyTransform has to run first. The
  // fallback is the plane height without the offset.
  const float y = engine::IsAlive(shadowProxyGo) ? shadowProxyGo->transform()->position().y
                                                 : GetPlaneWorldSpacePosY();
  material.SetFloat(kPlanWorldSpacePosY, y);
  // The proxy already sits at the offset.
  material.SetFloat(kScriptOffset, 0);
  ApplyShadowPlaneRotation(material);
  ApplyShadowScale(material);
  ApplyCommon(*lightSettingsData, material);
}

void CreateShadowPlaneMultiMat::ReleaseRuntimeResources() {
  if (engine::IsAlive(shadowProxyRenderer)) {
    // Mesh and material are detached first, because destroyed objects last until the frame ends
    // and the renderer would otherwise still refer to them.
    shadowProxyRenderer->sharedMaterials.clear();
    if (auto* skinned = dynamic_cast<engine::SkinnedMeshRenderer*>(shadowProxyRenderer.get()))
      skinned->sharedMesh = nullptr;
    else if (auto filter = shadowProxyGo->GetComponent<engine::MeshFilter>())
      filter->sharedMesh = nullptr;
  }
  if (engine::IsAlive(shadowProxyGo)) Object::Destroy(shadowProxyGo);
  // A proxy left by an earlier enable that this component no longer knows of.
  for (int i = 0; i < transform()->childCount(); ++i) {
    engine::SceneObject* child = transform()->GetChild(i)->sceneObject();
    if (engine::IsAlive(child) && child->name() == ShadowProxyName) Object::Destroy(child);
  }
  if (engine::IsAlive(instanceMat)) Object::Destroy(instanceMat);
  if (engine::IsAlive(runtimeMesh)) Object::Destroy(runtimeMesh);
  // With the fields cleared, a second call, such as OnDestroy after OnDisable, has nothing left to
  // destroy but children found by name.
  shadowProxyGo = nullptr;
  shadowProxyRenderer = nullptr;
  instanceMat = nullptr;
  runtimeMesh = nullptr;
}

void CreateShadowPlaneMultiMat::OnEnable() {
  sourceRenderer = sceneObject()->GetComponent<engine::Renderer>();
  if (!isenable || !engine::IsAlive(sourceRenderer) || !engine::IsAlive(lightSettingsData) ||
      !engine::IsAlive(lightSettingsData->replaceNewShader)) {
    set_enabled(false);
    return;
  }
  // Clears what an earlier enable left behind, so that building again does not stack a second
  // proxy on the object.
  ReleaseRuntimeResources();
  if (!TryBuildShadowProxy()) {
    set_enabled(false);
    return;
  }
  // The order matters: the proxy's position may use the locked height, and the material then reads
  // its height from the proxy.
  lockedWorldPosY = transform()->position().y;
  UpdateShadowProxyTransform();
  ApplyShadowMaterialParams(*instanceMat);
}

void CreateShadowPlaneMultiMat::Update() {
  if (!isenable || !engine::IsAlive(lightSettingsData) || !engine::IsAlive(instanceMat)) return;
  Material& m = *instanceMat;
  if (!m.HasProperty(kPlanWorldSpacePosY)) return;
  UpdateShadowProxyTransform();
  // Uses the proxy's height, as ApplyShadowMaterialParams does; the offset is already in it, so
  // the material's own offset stays 0.
  m.SetFloat(kPlanWorldSpacePosY, engine::IsAlive(shadowProxyGo)
                                      ? shadowProxyGo->transform()->position().y
                                      : GetPlaneWorldSpacePosY());
  m.SetFloat(kScriptOffset, 0);
  ApplyShadowPlaneRotation(m);
  ApplyShadowScale(m);
  // The script offset is not needed here, because a change to it already reaches the shadow
  // through the proxy's position on each update.
  if (updateHeightDebug) {
    m.SetColor(kShadowColor, lightSettingsData->shadowColor);
    const engine::Vector3& d = lightSettingsData->lightDirection;
    m.SetVector(kShadowDir, {d.x, d.y, d.z, 0});
  }
}

void CreateShadowPlaneMultiMat::OnDisable() {
  ReleaseRuntimeResources();
}

void CreateShadowPlaneMultiMat::OnDestroy() {
  ReleaseRuntimeResources();
}

// --- GetFishPlaneHeight ---

void GetFishPlaneHeight::Start() {
  // Writes to shared materials, so when two listed renderers use the same material, the height of
  // the later one stands.
  for (const auto& renderer : RenderMat) {
    if (!engine::IsAlive(renderer)) continue;
    const engine::Vector3 p = renderer->transform()->position();
    // Anything but ZAxisHeight takes the y coordinate.
    const float height = enumHeight == EnumHeight::ZAxisHeight ? p.z : p.y;
    for (const auto& m : renderer->sharedMaterials) {
      if (!engine::IsAlive(m) || !engine::IsAlive(m->shader())) continue;
      // The text may stand anywhere in the shader's name, but its case must match:
      // "Fish/CustomShadowLit" passes and "customshadow" does not.
      if (m->shaderName().find("CustomShadow") == std::string::npos) continue;
      m->SetInt(kOpenShadow, 1);
      m->SetFloat(kPlanWorldSpacePosY, height);
    }
  }
}

}  // namespace krodu
