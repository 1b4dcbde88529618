#include "engine/player/kind_bindings.h"

#include "engine/anim/kinds.h"
#include "engine/assets/kinds.h"
#include "engine/audio/kinds.h"
#include "engine/lua/engine_bindings.h"
#include "engine/physics/kinds.h"
#include "engine/render/kinds.h"
#include "engine/ui/kinds.h"

namespace engine::lua {

void BindEngineKinds() {
  static const bool bound = [] {
    EnsureEngineBindings();
    BindUiKinds();
    BindRenderComponents();
    BindPhysicsKinds();
    BindAnimationKinds();
    BindAudioSource();
    // The asset kinds, in the order their classes have always been listed.
    BindTextures();
    BindSdfFontAsset();
    BindMaterial();
    BindAudioClip();
    BindAssetBundles();
    BindShadersAndMeshes();
    BindTextAssets();
    BindShaderVariantCollection();
    return true;
  }();
  (void)bound;
}

}  // namespace engine::lua
