/*
 * Keeps one lazily made ForwardRenderer per entry of the asset's data list. GetRenderer resolves
 * the index, then reuses, replaces or creates that entry's renderer; DisposeRenderers empties the
 * cache, so the next request builds anew.
 */
#include "engine/render/pipeline_asset.h"

#include "engine/render/forward_renderer.h"

namespace engine {

KRODU_DEFINE_TYPE(ScriptableRendererData, "Engine.ScriptableRendererData")
KRODU_DEFINE_TYPE(RenderPipelineAsset, "Engine.RenderPipelineAsset")

RenderPipelineAsset::RenderPipelineAsset() = default;
RenderPipelineAsset::RenderPipelineAsset(std::string name) : Object(std::move(name)) {}

RenderPipelineAsset::~RenderPipelineAsset() {
  DisposeRenderers();
}

int RenderPipelineAsset::ResolveIndex(int index) const {
  const int count = static_cast<int>(rendererDataList.size());
  // With two entries and default 0, index 1 stays 1, while 5 and -1 become 0. An empty list gives
  // -1.
  if (index < 0 || index >= count) index = defaultRendererIndex;
  return index >= 0 && index < count ? index : -1;
}

ScriptableRendererData* RenderPipelineAsset::scriptableRendererData() const {
  int i = ResolveIndex(-1);
  return i < 0 ? nullptr : rendererDataList[static_cast<std::size_t>(i)].get();
}

ScriptableRenderer* RenderPipelineAsset::GetRenderer(int index) {
  int i = ResolveIndex(index);
  if (i < 0) return nullptr;
  const auto& data = rendererDataList[static_cast<std::size_t>(i)];
  if (!IsAlive(data)) return nullptr;
  if (renderers_.size() < rendererDataList.size()) renderers_.resize(rendererDataList.size());
  auto& renderer = renderers_[static_cast<std::size_t>(i)];
  // An entry given other data gets a renderer of its own.
  if (renderer && renderer->data() != data) {
    renderer->DisposeFeatures();
    renderer.reset();
  }
  if (!renderer) renderer = std::make_unique<ForwardRenderer>(data);
  return renderer.get();
}

void RenderPipelineAsset::DisposeRenderers() {
  // Moved out first so that renderers_ is already empty while features are disposed; a GetRenderer
  // call made meanwhile cannot return a renderer being disposed.
  auto renderers = std::move(renderers_);
  renderers_.clear();
  for (auto& r : renderers)
    if (r) r->DisposeFeatures();
}

}  // namespace engine
