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

Ref<Material> Renderer::material() {
  if (!sharedMaterial) return nullptr;
  if (ownMaterial_ != sharedMaterial) {
    ownMaterial_ = sharedMaterial->Clone();
    sharedMaterial = ownMaterial_;
  }
  return ownMaterial_;
}

}  // namespace engine
