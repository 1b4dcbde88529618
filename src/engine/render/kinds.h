#pragma once

#include "engine/core/kind_areas.h"

namespace engine {

// The render area's kinds and their serialized fields.
KindArea RenderKinds();

namespace lua {
// The render kinds under the global `Engine`, in parts that BindEngineKinds calls in its
// order: the components (with the screen and the sorting layers), the textures (with the
// sprite and the font), the material, the shader, mesh and billboard, the shader variant
// collection. Each runs once.
void BindRenderComponents();
void BindTextures();
void BindMaterial();
void BindShadersAndMeshes();
void BindShaderVariantCollection();
}  // namespace lua

}  // namespace engine
