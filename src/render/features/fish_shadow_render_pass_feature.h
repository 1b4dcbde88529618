#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/core/object.h"
#include "engine/core/scene_object.h"
#include "engine/render/material.h"
#include "engine/render/pipeline_context.h"
#include "engine/render/render_pass.h"

namespace krodu {

// Redraws the shadow-casting renderers below an object the scripts choose with an
// override material, after the opaque objects of every camera. The scripts reach the
// pass through the most recently made feature.
class FishShadowRenderPassFeature final : public engine::ScriptableRendererFeature {
  KRODU_OBJECT(FishShadowRenderPassFeature, engine::ScriptableRendererFeature)

 public:
  class FishShadowRenderPass final : public engine::ScriptableRenderPass {
   public:
    explicit FishShadowRenderPass(int event);

    std::string passTag = "FishShadowRenderPassFeature";
    engine::RenderQueueType renderQueueType = engine::RenderQueueType::Opaque;  // not consulted
    int LayerMask = 0;
    // Copies of the override material for skeletal 2D animation renderers, by their
    // order of drawing within one pass; kept across frames and cameras.
    std::vector<engine::Ref<engine::Material>> SkeletalMaterialCache;

    const engine::Ref<engine::Material>& OverrideMaterial() const { return overrideMaterial_; }
    void set_OverrideMaterial(engine::Ref<engine::Material> m) { overrideMaterial_ = std::move(m); }
    const engine::Ref<engine::SceneObject>& ShadowSceneObject() const { return shadowObject_; }
    void set_ShadowSceneObject(engine::Ref<engine::SceneObject> o) { shadowObject_ = std::move(o); }

    void OnCameraSetup(engine::CommandBuffer& cmd, engine::RenderingData& data) override;
    void Execute(engine::ScriptableRenderContext& context, engine::RenderingData& data) override;
    void OnCameraCleanup(engine::CommandBuffer& cmd) override;

    // Whether a shader name carries the skeletal 2D animation runtime's mark.
    static bool IsSkeletalShader(std::string_view shaderName);

   private:
    engine::Ref<engine::Material> overrideMaterial_;
    engine::Ref<engine::SceneObject> shadowObject_;
  };

  // The fragment that marks the shaders of the skeletal 2D animation runtime the game
  // uses. Empty (the default) marks none: every renderer then takes the override
  // material as it is.
  static std::string SkeletalShaderMark;

  FishShadowRenderPassFeature();
  ~FishShadowRenderPassFeature() override;

  const std::shared_ptr<FishShadowRenderPass>& ScriptablePass() const { return pass_; }
  // The feature most recently made, while it lives.
  static engine::Ref<FishShadowRenderPassFeature> FeatureInstance();
  // Stops the drawing: the cached copies go (deferred), the object and material are
  // forgotten.
  static void ClearInstance();

  void Create() override;
  void AddRenderPasses(engine::ScriptableRenderer& renderer, engine::RenderingData& data) override;

 private:
  std::shared_ptr<FishShadowRenderPass> pass_;
};

}  // namespace krodu
