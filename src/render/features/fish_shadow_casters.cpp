// The fish shadow's caster list: which renderers cast, what each mode draws for them,
// which sub-meshes stay out of the map, and when the list is rebuilt.
#include <algorithm>
#include <cctype>

#include "engine/core/application.h"
#include "engine/core/instantiate.h"
#include "engine/core/scene_object.h"
#include "engine/core/time.h"
#include "render/features/aabb_shadow_fish.h"

namespace krodu {

using engine::Material;
using engine::MeshFilter;
using engine::MeshRenderer;
using engine::Ref;
using engine::Renderer;
using engine::SkinnedMeshRenderer;
using engine::Transform;

namespace {

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Ordinal, ASCII letters folded.
bool ContainsIgnoreCase(std::string_view text, std::string_view part) {
  if (part.empty()) return true;
  if (part.size() > text.size()) return false;
  auto fold = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
    std::size_t j = 0;
    while (j < part.size() && fold(text[i + j]) == fold(part[j])) ++j;
    if (j == part.size()) return true;
  }
  return false;
}

bool IsSkinned(const Renderer& renderer) {
  return renderer.GetType().IsA(SkinnedMeshRenderer::StaticType());
}
bool IsMeshRenderer(const Renderer& renderer) {
  return renderer.GetType().IsA(MeshRenderer::StaticType());
}

// Wrapping 32-bit arithmetic of the signatures.
int32_t Mix(uint32_t h, uint32_t value) {
  return static_cast<int32_t>(h * 31u + value);
}

}  // namespace

// --- rebuild ---

void AABBShadowFish::GetRenderers() {
  StopAllRoutines();
  CleanupIOSMaterials();
  if (childrenShadowHoldsProxies_)
    CleanupIOSObjects();
  else
    ChildrenShadow.clear();
  // A caster that leaves the list, or a list built for another mode, gets its layer back.
  RestoreCasterLayers();
  childrenShadowHoldsProxies_ = !UseCommandBufferShadow && !DrawMeshShadowSystem;
  ReleaseBakedMeshes();
  shadowSubMeshCounts_.clear();
  shadowSubMeshDrawMasks_.clear();
  IOSShadow.clear();
  originalMaterials_.clear();
  lastRendererRefreshFrame_ = engine::Time::frameCount();

  for (const auto& root : renderObjects) {
    if (!engine::IsAlive(root.ParentTransformShadow)) continue;
    CollectFilteredRenderers(root.RendererType, root.ParentTransformShadow, filteredBuffer_);
    if (filteredBuffer_.empty() && engine::Application::isPlaying() && isActiveAndEnabled())
      GetRenderersWithRetry(root.RendererType, root.ParentTransformShadow, 0.1f, 10);
    ChildrenShadow.insert(ChildrenShadow.end(), filteredBuffer_.begin(), filteredBuffer_.end());
  }
  CaptureRootsSignature();
}

void AABBShadowFish::RequestRendererRefresh() {
  if (isReleasing_ || lastRendererRefreshFrame_ == engine::Time::frameCount()) return;
  GetRenderers();
}

void AABBShadowFish::RetryGetRenderers() {
  if (engine::Time::frameCount() - lastRendererRefreshFrame_ >= EmptyRetryInterval) GetRenderers();
}

void AABBShadowFish::RefreshShadowsIfRootsChanged() {
  if (!hasRootsSignature_ || ComputeRootsSignature() != lastRootsSignature_) {
    GetRenderers();
    return;
  }
  if (ChildrenShadow.empty()) {
    RetryGetRenderers();
    return;
  }
  int signature = 0, active = 0;
  if (!TryComputeActivationSignature(signature, active) || !hasActivationSignature_ ||
      signature != lastActivationSignature_) {
    GetRenderers();
    return;
  }
  if (active == 0) RetryGetRenderers();
}

// --- collection ---

void AABBShadowFish::RefreshListFilterSets() {
  addRenderSet_.clear();
  outerRenderSet_.clear();
  if (!outerByList) return;
  for (const auto& r : AddRender)
    if (engine::IsAlive(r)) addRenderSet_.insert(r->GetInstanceID());
  for (const auto& r : OuterRender)
    if (engine::IsAlive(r)) outerRenderSet_.insert(r->GetInstanceID());
}

void AABBShadowFish::EnsureDepthMaterial() {
  if (!engine::IsAlive(DrawMeshShadow_))
    DrawMeshShadow_ = std::make_shared<Material>(IOSShadowShader);
}

void AABBShadowFish::CollectFilteredRenderers(RendererType type, const Ref<Transform>& root,
                                              std::vector<Ref<Renderer>>& result) {
  result.clear();
  RefreshListFilterSets();
  if (!engine::IsAlive(root)) return;
  rendererBuffer_.clear();
  for (const auto& component :
       root->sceneObject()->GetComponentsInChildren(Renderer::StaticType(), true))
    rendererBuffer_.push_back(std::static_pointer_cast<Renderer>(component));
  for (const auto& renderer : rendererBuffer_) {
    if (!IsShadowCasterCandidate(renderer, type)) continue;
    if (UseCommandBufferShadow) {
      EnsureDepthMaterial();
      result.push_back(renderer);
    } else if (DrawMeshShadowSystem) {
      CollectMeshData(renderer);
      EnsureDepthMaterial();
      result.push_back(renderer);
    } else if (auto proxy = CreateIOSProxyRenderer(renderer)) {
      result.push_back(proxy);
    }
  }
  rendererBuffer_.clear();
}

bool AABBShadowFish::IsShadowCasterCandidate(const Ref<Renderer>& renderer,
                                             RendererType type) const {
  if (!engine::IsAlive(renderer)) return false;
  if (IsInsideIosProxy(renderer->transform())) return false;
  const engine::TypeInfo& kind = renderer->GetType();
  if (OutParticles && &kind == &engine::ParticleSystemRenderer::StaticType()) return false;
  if (OutLineParticle && &kind == &engine::TrailRenderer::StaticType()) return false;
  if (!IsSkinned(*renderer) && !IsMeshRenderer(*renderer)) return false;
  return IsRendererMatchType(renderer, type);
}

bool AABBShadowFish::IsInsideIosProxy(const Transform* transform) const {
  // The ancestors are tested by name too: proxies of the last rebuild are still there
  // until their deferred destroy, and their children must not become casters meanwhile.
  for (const Transform* t = transform; t; t = t->parent()) {
    if (std::string_view(t->name()).starts_with(IosProxyPrefix)) return true;
    if (!iosProxyRoots_.empty() && iosProxyRoots_.count(t->GetInstanceID())) return true;
  }
  return false;
}

bool AABBShadowFish::IsRendererMatchType(const Ref<Renderer>& renderer, RendererType type) const {
  const bool skinned = IsSkinned(*renderer);
  const bool mesh = IsMeshRenderer(*renderer);
  if (outerByList) {
    if (outerRenderSet_.count(renderer->GetInstanceID())) return false;
    if (addRenderSet_.count(renderer->GetInstanceID())) return true;
    switch (type) {
      case RendererType::SkinMesh:
        return skinned;
      case RendererType::Mesh:
        return mesh;
      case RendererType::All:
        return skinned || mesh;
    }
    return false;
  }
  const std::string_view name = renderer->sceneObject()->name();
  switch (type) {
    case RendererType::SkinMesh:
      if (skinned) return !Contains(name, outSkinMeshFlag);
      if (mesh) return Contains(name, SkinMeshFlag);
      return false;
    case RendererType::Mesh:
      if (skinned) return Contains(name, MeshFlag);
      if (mesh) return !Contains(name, outMeshFlag);
      return false;
    case RendererType::All:
      if (skinned) return !Contains(name, outSkinMeshFlag) || Contains(name, MeshFlag);
      if (mesh) return Contains(name, SkinMeshFlag) || !Contains(name, outMeshFlag);
      return false;
  }
  return false;
}

Ref<Renderer> AABBShadowFish::CreateIOSProxyRenderer(const Ref<Renderer>& source) {
  engine::SceneObject* sourceObject = source->sceneObject();
  Transform* sourceTransform = sourceObject->transform();
  // Cloned inactive: the copy's script components are taken out before any of them wakes.
  auto clone =
      engine::InstantiateInactive(engine::RefOf(sourceObject), sourceTransform->parent(), false);
  clone->set_name(std::string(IosProxyPrefix) + sourceObject->name());
  clone->set_hideFlags(engine::HideFlags::NotSavedAndHidden);
  Transform* t = clone->transform();
  t->set_localPosition(sourceTransform->localPosition());
  t->set_localRotation(sourceTransform->localRotation());
  t->set_localScale(sourceTransform->localScale());

  for (const auto& component :
       clone->GetComponentsInChildren(engine::Component::StaticType(), true)) {
    const engine::TypeInfo& kind = component->GetType();
    if (kind.IsA(Transform::StaticType()) || kind.IsA(Renderer::StaticType()) ||
        &kind == &MeshFilter::StaticType())
      continue;
    engine::Object::DestroyImmediate(component);
  }

  auto renderer = clone->GetComponent<Renderer>();
  if (!engine::IsAlive(renderer)) {
    DestroyHelper(clone);
    return nullptr;
  }
  clone->SetActive(sourceObject->activeSelf());
  iosProxyRoots_.insert(t->GetInstanceID());
  IOSShadow.push_back(source);

  std::vector<Ref<Material>> copies;
  copies.reserve(renderer->sharedMaterials.size());
  for (const auto& material : renderer->sharedMaterials) {
    if (!engine::IsAlive(material)) {
      copies.push_back(nullptr);
      continue;
    }
    auto copy = material->Copy();
    copy->set_name("Clone" + material->name());
    copy->set_shader(IOSShadowShader);
    originalMaterials_.push_back(copy);
    copies.push_back(std::move(copy));
  }
  renderer->set_materials(std::move(copies));
  return renderer;
}

void AABBShadowFish::CollectMeshData(const Ref<Renderer>& source) {
  ShadowMeshData record;
  if (auto* skinned = dynamic_cast<SkinnedMeshRenderer*>(source.get())) {
    record.mesh = std::make_shared<engine::Mesh>("newGame" + source->name());
    skinned->BakeMesh(*record.mesh, true);
    record.ownsMesh = true;
  } else if (IsMeshRenderer(*source)) {
    if (auto filter = source->sceneObject()->GetComponent<MeshFilter>())
      record.mesh = filter->sharedMesh;
  }
  record.matrix = source->transform()->localToWorldMatrix();
  record.isActive = source->sceneObject()->activeInHierarchy();
  shadowMeshDatas_.push_back(std::move(record));
}

// --- sub-meshes ---

Ref<engine::Mesh> AABBShadowFish::GetSharedMesh(const Renderer& renderer) {
  if (auto* skinned = dynamic_cast<const SkinnedMeshRenderer*>(&renderer))
    return skinned->sharedMesh;
  if (auto filter = renderer.sceneObject()->GetComponent<MeshFilter>()) return filter->sharedMesh;
  return nullptr;
}

std::pair<int, uint32_t> AABBShadowFish::GetSubMeshDrawInfo(const Ref<Renderer>& renderer) const {
  int count = 1;
  uint32_t mask = 1;
  if (!engine::IsAlive(renderer)) return {count, mask};
  const auto mesh = GetSharedMesh(*renderer);
  if (engine::IsAlive(mesh) && mesh->subMeshCount() > 1) {
    count = mesh->subMeshCount();
    mask = count >= 32 ? 0xffffffffu : (1u << count) - 1u;
  }
  const auto& materials = renderer->sharedMaterials;
  if (!materials.empty()) {
    const int limit = std::min(count, 32);
    const int last = static_cast<int>(materials.size()) - 1;
    for (int i = 0; i < limit; ++i)
      if (IsPlanarShadowMaterial(materials[static_cast<std::size_t>(std::min(i, last))]))
        mask &= ~(1u << i);
  }
  return {count, mask};
}

void AABBShadowFish::RebuildSubMeshCounts() {
  shadowSubMeshCounts_.clear();
  shadowSubMeshDrawMasks_.clear();
  for (const auto& caster : ChildrenShadow) {
    const auto [count, mask] = GetSubMeshDrawInfo(caster);
    shadowSubMeshCounts_.push_back(count);
    shadowSubMeshDrawMasks_.push_back(static_cast<int>(mask));
  }
}

bool AABBShadowFish::IsPlanarShadowMaterial(const Ref<Material>& material) const {
  if (!engine::IsAlive(material) || !engine::IsAlive(material->shader())) return false;
  const auto& shader = material->shader();
  for (const auto& skip : skipDepthShaders)
    if (skip && skip == shader) return true;
  const std::string_view name = shader->name();
  if (name.empty()) return false;
  if (ContainsIgnoreCase(name, DefaultSkipDepthShaderName)) return true;
  for (const auto& filter : planarShadowShaderFilters)
    if (!filter.empty() && ContainsIgnoreCase(name, filter)) return true;
  return false;
}

// --- signatures ---

int AABBShadowFish::ComputeRootsSignature() const {
  uint32_t h = 527u + static_cast<uint32_t>(renderObjects.size());
  for (const auto& root : renderObjects) {
    const int32_t id = engine::IsAlive(root.ParentTransformShadow)
                           ? root.ParentTransformShadow->GetInstanceID()
                           : 0;
    h = static_cast<uint32_t>(Mix(h, static_cast<uint32_t>(id)));
  }
  return static_cast<int>(h);
}

bool AABBShadowFish::TryComputeActivationSignature(int& signature, int& activeCount) const {
  signature = 0;
  activeCount = 0;
  for (const auto& caster : ChildrenShadow)
    if (!engine::IsAlive(caster)) return false;
  const auto& list = childrenShadowHoldsProxies_ ? IOSShadow : ChildrenShadow;
  uint32_t h = 17;
  for (const auto& entry : list) {
    if (!engine::IsAlive(entry)) return false;
    const bool active = entry->sceneObject()->activeInHierarchy();
    h = static_cast<uint32_t>(Mix(h, active ? 1u : 0u));
    if (active) ++activeCount;
  }
  signature = static_cast<int>(h);
  return true;
}

void AABBShadowFish::CaptureRootsSignature() {
  lastRootsSignature_ = ComputeRootsSignature();
  hasRootsSignature_ = true;
  CaptureActivationSignature();
}

void AABBShadowFish::CaptureActivationSignature() {
  int active = 0;
  hasActivationSignature_ = TryComputeActivationSignature(lastActivationSignature_, active);
}

void AABBShadowFish::SyncProxyActivation() {
  if (ChildrenShadow.empty() || ChildrenShadow.size() != IOSShadow.size()) return;
  for (std::size_t i = 0; i < ChildrenShadow.size(); ++i) {
    const auto& proxy = ChildrenShadow[i];
    const auto& source = IOSShadow[i];
    if (!engine::IsAlive(source) || !engine::IsAlive(proxy)) continue;
    const bool active = source->sceneObject()->activeInHierarchy();
    if (proxy->sceneObject()->activeSelf() != active) proxy->sceneObject()->SetActive(active);
  }
}

// --- clean-up ---

void AABBShadowFish::CleanupIOSMaterials() {
  for (auto it = originalMaterials_.rbegin(); it != originalMaterials_.rend(); ++it)
    DestroyHelper(*it);
  originalMaterials_.clear();
}

void AABBShadowFish::CleanupIOSObjects() {
  iosProxyRoots_.clear();
  // Outside proxy mode the list holds the fish themselves, which are not ours to destroy.
  if (childrenShadowHoldsProxies_) {
    for (const auto& proxy : ChildrenShadow) {
      if (!engine::IsAlive(proxy)) continue;
      // Off at once: a deferred destroy would leave it in this frame's depth map.
      proxy->sceneObject()->SetActive(false);
      DestroyHelper(engine::RefOf(proxy->sceneObject()));
    }
  }
  ChildrenShadow.clear();
}

void AABBShadowFish::ReleaseBakedMeshes() {
  for (const auto& record : shadowMeshDatas_)
    if (record.ownsMesh) DestroyHelper(record.mesh);
  shadowMeshDatas_.clear();
}

void AABBShadowFish::RestoreCasterLayers() {
  // Last first: an object moved twice ends on the layer it had before the first move.
  for (auto it = movedLayers_.rbegin(); it != movedLayers_.rend(); ++it)
    if (engine::IsAlive(it->first)) it->first->set_layer(it->second);
  movedLayers_.clear();
}

// --- retry of empty roots ---

void AABBShadowFish::StopAllRoutines() {
  retry_.running = false;
  retry_.root = nullptr;
  isGettingRenderers_ = false;
}

void AABBShadowFish::GetRenderersWithRetry(RendererType type, const Ref<Transform>& root,
                                           float interval, int maxAttempts) {
  if (destroyed() || isGettingRenderers_) return;
  isGettingRenderers_ = true;
  retry_ = RetryRoutine{true, type, root, interval, maxAttempts, 0, 0};
  // The first collection runs at once, as a routine's first step does.
  StepRetry();
}

bool AABBShadowFish::StepRetry() {
  CollectFilteredRenderers(retry_.type, retry_.root, filteredBuffer_);
  if (!filteredBuffer_.empty()) {
    ChildrenShadow.insert(ChildrenShadow.end(), filteredBuffer_.begin(), filteredBuffer_.end());
    filteredBuffer_.clear();
    RebuildSubMeshCounts();
    CaptureRootsSignature();
    StopAllRoutines();
    return false;
  }
  if (++retry_.attempts >= retry_.maxAttempts) {
    StopAllRoutines();
    return false;
  }
  retry_.resumeAt = engine::Time::timeAsDouble() + retry_.interval;
  return true;
}

}  // namespace krodu
