#include "render/features/fish_shadow_render_pass_feature.h"

#include "engine/render/command_buffer.h"
#include "engine/render/components.h"
#include "engine/render/forward_renderer.h"

namespace krodu {

KRODU_DEFINE_TYPE(FishShadowRenderPassFeature, "FishShadowRenderPassFeature")

using engine::Material;
using engine::Ref;

namespace {

// The feature most recently made; its destructor forgets it.
FishShadowRenderPassFeature* s_FeatureInstance = nullptr;

const int kMainTex = engine::PropertyToID("_MainTex");

}  // namespace

std::string FishShadowRenderPassFeature::SkeletalShaderMark;

// --- the pass ---

FishShadowRenderPassFeature::FishShadowRenderPass::FishShadowRenderPass(int event)
    : ScriptableRenderPass("FishShadowRenderPass") {
  renderPassEvent = event;
  SkeletalMaterialCache.reserve(4);
}

bool FishShadowRenderPassFeature::FishShadowRenderPass::IsSkeletalShader(
    std::string_view shaderName) {
  const std::string& mark = SkeletalShaderMark;
  return !mark.empty() && shaderName.find(mark) != std::string_view::npos;
}

void FishShadowRenderPassFeature::FishShadowRenderPass::OnCameraSetup(engine::CommandBuffer&,
                                                                      engine::RenderingData&) {}

void FishShadowRenderPassFeature::FishShadowRenderPass::OnCameraCleanup(engine::CommandBuffer&) {}

void FishShadowRenderPassFeature::FishShadowRenderPass::Execute(
    engine::ScriptableRenderContext& context, engine::RenderingData& /*data*/) {
  if (!engine::IsAlive(shadowObject_) || !engine::IsAlive(overrideMaterial_)) return;
  const auto renderers = shadowObject_->GetComponentsInChildren(engine::Renderer::StaticType());
  if (renderers.empty()) return;
  engine::CommandBuffer* cmd = engine::CommandBufferPool::Get(passTag);
  std::size_t skeletal = 0;
  const auto mask = static_cast<uint32_t>(LayerMask);
  for (const auto& component : renderers) {
    const auto renderer = std::static_pointer_cast<engine::Renderer>(component);
    if (!engine::IsAlive(renderer) || !renderer->enabled() || !renderer->isVisible() ||
        renderer->shadowCastingMode == engine::ShadowCastingMode::Off)
      continue;
    if ((mask & (1u << renderer->sceneObject()->layer())) == 0) continue;
    const Ref<Material> own = renderer->material();
    if (engine::IsAlive(own) && IsSkeletalShader(own->shaderName())) {
      if (SkeletalMaterialCache.size() <= skeletal)
        SkeletalMaterialCache.push_back(overrideMaterial_->Copy());
      const Ref<Material>& copy = SkeletalMaterialCache[skeletal++];
      copy->SetTexture(kMainTex, own->GetTexture(kMainTex));
      cmd->DrawRenderer(renderer, copy);
    } else {
      cmd->DrawRenderer(renderer, overrideMaterial_);
    }
  }
  context.ExecuteCommandBuffer(*cmd);
  engine::CommandBufferPool::Release(cmd);
}

// --- the feature ---

FishShadowRenderPassFeature::FishShadowRenderPassFeature()
    : ScriptableRendererFeature("FishShadowRenderPassFeature") {
  s_FeatureInstance = this;
}

FishShadowRenderPassFeature::~FishShadowRenderPassFeature() {
  if (s_FeatureInstance == this) s_FeatureInstance = nullptr;
}

Ref<FishShadowRenderPassFeature> FishShadowRenderPassFeature::FeatureInstance() {
  return engine::IsAlive(s_FeatureInstance) ? engine::RefOf(s_FeatureInstance) : nullptr;
}

void FishShadowRenderPassFeature::ClearInstance() {
  const auto feature = FeatureInstance();
  if (!feature || !feature->pass_) return;
  FishShadowRenderPass& pass = *feature->pass_;
  for (const auto& copy : pass.SkeletalMaterialCache)
    if (engine::IsAlive(copy)) Object::Destroy(copy);
  pass.SkeletalMaterialCache.clear();
  pass.set_OverrideMaterial(nullptr);
  pass.set_ShadowSceneObject(nullptr);
}

void FishShadowRenderPassFeature::Create() {
  if (!pass_)
    pass_ = std::make_shared<FishShadowRenderPass>(engine::RenderPassEvent::AfterRenderingOpaques);
}

void FishShadowRenderPassFeature::AddRenderPasses(engine::ScriptableRenderer& renderer,
                                                  engine::RenderingData& /*data*/) {
  renderer.EnqueuePass(pass_);
}

}  // namespace krodu
