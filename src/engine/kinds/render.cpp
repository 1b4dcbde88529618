#include "engine/kinds/render.h"

namespace engine {

KRODU_DEFINE_TYPE(Camera, "Engine.Camera", {.singleInstance = true})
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

}  // namespace engine
