#pragma once

#include <map>
#include <vector>

#include "engine/core/component.h"
#include "engine/math/math.h"
#include "engine/render/components.h"
#include "engine/render/properties.h"

namespace krodu {

// Gives chosen renderers a baked lightmap of their own (and an optional shadow mask)
// through their property blocks, on private material copies switched to the
// lightmap-aware variant by keyword.
class ShowLightmap final : public engine::Behaviour {
  KRODU_OBJECT(ShowLightmap, engine::Behaviour)

 public:
  struct Entry {
    engine::Ref<engine::Renderer> Renderer;
    engine::Ref<engine::Texture> Lightmap;
    engine::Vector4 ScaleAndOffset{1, 1, 0, 0};  // scale in x, y; offset in z, w
    engine::Vector3 EncodeScale;
    engine::Vector3 EncodeAdd;
    engine::Ref<engine::Texture> Shadowmask;
  };

  static constexpr const char* k_Keyword = "_USE_UNIFORM_LIGHTMAP";
  static constexpr const char* k_ShadowmaskKeyword = "_USE_SHADOWMASK";

  std::vector<Entry> Entries;

  void Apply();

 protected:
  void OnEnable() override;
  void LateUpdate() override;
  void OnDisable() override;

 private:
  struct Original {
    std::vector<engine::Ref<engine::Material>> materials;  // the array it had before
    std::vector<engine::Ref<engine::Material>> copies;     // the copies made for it
  };
  // Keyed by the renderer object itself: a renderer is remembered at most once.
  std::map<engine::Renderer*, std::pair<engine::Ref<engine::Renderer>, Original>> m_Original;
  std::unique_ptr<engine::MaterialPropertyBlock> m_Block;
};

}  // namespace krodu
