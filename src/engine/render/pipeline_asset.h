#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/core/object.h"
#include "engine/render/render_pass.h"

namespace engine {

class ForwardRenderer;
class ScriptableRenderer;

// A renderer's settings: the renderer features it runs, in order.
class ScriptableRendererData : public Object {
  KRODU_OBJECT(ScriptableRendererData, Object)

 public:
  ScriptableRendererData() = default;
  explicit ScriptableRendererData(std::string name) : Object(std::move(name)) {}

  std::vector<Ref<ScriptableRendererFeature>> rendererFeatures;
};

// The render pipeline's settings. Its renderers (one per entry of the data list) are
// made on first use, which creates their features; they are disposed, with their
// features, when the asset stops being the current pipeline or is destroyed.
class RenderPipelineAsset final : public Object {
  KRODU_OBJECT(RenderPipelineAsset, Object)

 public:
  RenderPipelineAsset();
  explicit RenderPipelineAsset(std::string name);
  ~RenderPipelineAsset() override;

  // Scales the image of game cameras that render to the screen; within 0.05 of 1 it
  // counts as 1.
  float renderScale = 1;
  bool supportsCameraDepthTexture = false;
  bool supportsCameraOpaqueTexture = false;
  bool supportsHDR = true;
  std::vector<Ref<ScriptableRendererData>> rendererDataList;
  int defaultRendererIndex = 0;

  ScriptableRendererData* scriptableRendererData() const;
  // The renderer of that entry of the data list (-1 or an index out of range: the
  // default entry); none when the list has no such entry.
  ScriptableRenderer* GetRenderer(int index);
  ScriptableRenderer* scriptableRenderer() { return GetRenderer(-1); }
  // Disposes the renderers made so far (their features' Dispose); later use makes
  // them, and creates their features, again.
  void DisposeRenderers();

 protected:
  void OnObjectDestroyed() override { DisposeRenderers(); }

 private:
  int ResolveIndex(int index) const;
  std::vector<std::unique_ptr<ForwardRenderer>> renderers_;  // by data-list index
};

class GraphicsSettings {
 public:
  // None: the pipeline renders with its default forward renderer, without features.
  static Ref<RenderPipelineAsset> currentRenderPipeline();
  // Changing it disposes the renderers (and features) of the asset it replaces.
  static void set_currentRenderPipeline(Ref<RenderPipelineAsset> asset);
};

}  // namespace engine
