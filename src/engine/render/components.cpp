#include "engine/render/components.h"

#include "engine/core/runtime.h"
#include "engine/core/scene_object.h"
#include "engine/core/screen.h"
#include "engine/core/transform.h"
#include "engine/render/sorting_layer.h"

namespace engine {

KRODU_DEFINE_TYPE(Light, "Engine.Light", {.singleInstance = true})
KRODU_DEFINE_TYPE(Skybox, "Engine.Skybox", {.singleInstance = true})

// One of each renderer kind to an object.
KRODU_DEFINE_TYPE(Renderer, "Engine.Renderer")
KRODU_DEFINE_TYPE(MeshRenderer, "Engine.MeshRenderer", {.singleInstance = true})
KRODU_DEFINE_TYPE(SkinnedMeshRenderer, "Engine.SkinnedMeshRenderer", {.singleInstance = true})
KRODU_DEFINE_TYPE(SpriteRenderer, "Engine.SpriteRenderer", {.singleInstance = true})
KRODU_DEFINE_TYPE(ParticleSystemRenderer, "Engine.ParticleSystemRenderer", {.singleInstance = true})

KRODU_DEFINE_TYPE(MeshFilter, "Engine.MeshFilter", {.singleInstance = true})
KRODU_DEFINE_TYPE(TextMesh, "Engine.TextMesh",
                  {.singleInstance = true, .required = {&MeshRenderer::StaticType}})
KRODU_DEFINE_TYPE(ParticleSystem, "Engine.ParticleSystem",
                  {.singleInstance = true, .required = {&ParticleSystemRenderer::StaticType}})

std::string Renderer::sortingLayerName() const {
  return SortingLayer::IDToName(sortingLayerID);
}

void Renderer::set_sortingLayerName(std::string_view name) {
  sortingLayerID = SortingLayer::NameToID(name);
}

Ref<Material> Renderer::sharedMaterial() const {
  return sharedMaterials.empty() ? nullptr : sharedMaterials.front();
}

void Renderer::set_sharedMaterial(Ref<Material> material) {
  if (sharedMaterials.empty())
    sharedMaterials.push_back(std::move(material));
  else
    sharedMaterials.front() = std::move(material);
}

Ref<Material> Renderer::material() {
  auto all = materials();
  return all.empty() ? nullptr : all.front();
}

void Renderer::set_material(Ref<Material> material) {
  set_sharedMaterial(material);
  if (ownMaterials_.empty()) ownMaterials_.resize(1);
  ownMaterials_.front() = std::move(material);
}

std::vector<Ref<Material>> Renderer::materials() {
  if (ownMaterials_.size() != sharedMaterials.size()) ownMaterials_.resize(sharedMaterials.size());
  for (std::size_t i = 0; i < sharedMaterials.size(); ++i) {
    const Ref<Material>& shared = sharedMaterials[i];
    if (shared && ownMaterials_[i] != shared) {
      ownMaterials_[i] = shared->Clone();
      sharedMaterials[i] = ownMaterials_[i];
    }
  }
  return sharedMaterials;
}

void Renderer::set_materials(std::vector<Ref<Material>> materials) {
  sharedMaterials = materials;
  ownMaterials_ = std::move(materials);
}

void Renderer::SetPropertyBlock(const MaterialPropertyBlock* block) {
  if (block)
    block_ = *block;
  else
    block_.Clear();
}

Bounds Renderer::bounds() const {
  Bounds b;
  if (const Transform* t = transform()) b.center = t->position();
  return b;
}

}  // namespace engine
