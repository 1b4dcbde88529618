#include "render/render_bindings.h"

#include "engine/lua/bind.h"
#include "engine/lua/error.h"
#include "engine/render/command_buffer.h"
#include "engine/render/forward_renderer.h"
#include "engine/render/pipeline_context.h"
#include "render/features/camera_culling.h"
#include "render/features/fish_shadow_render_pass_feature.h"
#include "render/features/shader_drivers.h"
#include "render/show/mobile_bloom.h"

namespace krodu {

namespace {

// The pass callbacks take what the pipeline hands a pass; a script that calls one with
// anything else gets an error instead of a call on nothing.
template <class T>
T& Required(const std::shared_ptr<T>& p, const char* what) {
  if (!p)
    throw engine::lua::BindingError(std::string("FishShadowRenderPass: ") + what + " expected");
  return *p;
}

void BindFishShadowRenderPass() {
  using engine::lua::Class;
  using Feature = FishShadowRenderPassFeature;
  using Pass = FishShadowRenderPassFeature::FishShadowRenderPass;
  // What the pipeline hands the passes, as opaque objects.
  Class<engine::ScriptableRenderContext>("Engine.ScriptableRenderContext");
  Class<engine::RenderingData>("Engine.RenderingData");
  Class<engine::CommandBuffer>("Engine.CommandBuffer");
  Class<engine::ScriptableRenderer>("Engine.ScriptableRenderer");
  Class<Pass>("FishShadowRenderPass")
      .Property(
          "OverrideMaterial", &Pass::OverrideMaterial,
          [](Pass& p, engine::Ref<engine::Material> m) { p.set_OverrideMaterial(std::move(m)); })
      .Property("ShadowSceneObject", &Pass::ShadowSceneObject,
                [](Pass& p, engine::Ref<engine::SceneObject> o) {
                  p.set_ShadowSceneObject(std::move(o));
                })
      .Field("LayerMask", &Pass::LayerMask)
      .ReadOnlyField("SkeletalMaterialCache", &Pass::SkeletalMaterialCache)
      .Field("passTag", &Pass::passTag)
      .Field("renderQueueType", &Pass::renderQueueType)
      .Method("Execute",
              [](Pass& p, std::shared_ptr<engine::ScriptableRenderContext> context,
                 std::shared_ptr<engine::RenderingData> data) {
                p.Execute(Required(context, "render context"), Required(data, "rendering data"));
              })
      .Method("OnCameraSetup",
              [](Pass& p, std::shared_ptr<engine::CommandBuffer> cmd,
                 std::shared_ptr<engine::RenderingData> data) {
                p.OnCameraSetup(Required(cmd, "command buffer"), Required(data, "rendering data"));
              })
      .Method("OnCameraCleanup", [](Pass& p, std::shared_ptr<engine::CommandBuffer> cmd) {
        p.OnCameraCleanup(Required(cmd, "command buffer"));
      });
  Class<Feature, engine::Object>("FishShadowRenderPassFeature")
      .StaticProperty("FeatureInstance", &Feature::FeatureInstance)
      .StaticProperty(
          "SkeletalShaderMark", [] { return Feature::SkeletalShaderMark; },
          [](const std::string& mark) { Feature::SkeletalShaderMark = mark; })
      .Static("ClearInstance", &Feature::ClearInstance)
      .Property("ScriptablePass", &Feature::ScriptablePass)
      .Method("Create", [](Feature& f) { f.Create(); })
      .Method("AddRenderPasses",
              [](Feature& f, std::shared_ptr<engine::ScriptableRenderer> renderer,
                 std::shared_ptr<engine::RenderingData> data) {
                f.AddRenderPasses(Required(renderer, "renderer"), Required(data, "rendering data"));
              });
}

}  // namespace

void BindRender() {
  static bool done = false;
  if (done) return;
  done = true;
  using engine::lua::Class;
  // Binding a component class lists its type, so scripts can add one by type handle.
  Class<CameraCulling, engine::Behaviour>("CameraCulling");
  Class<MobileBloom, engine::Behaviour>("MobileBloom")
      .Field("NumberOfPasses", &MobileBloom::NumberOfPasses)
      .Field("BlurAmount", &MobileBloom::BlurAmount)
      .Field("BloomColor", &MobileBloom::BloomColor)
      .Field("BloomAmount", &MobileBloom::BloomAmount)
      .Field("BloomThreshold", &MobileBloom::BloomThreshold)
      .Field("material", &MobileBloom::material);
  Class<MobileFastShadow, engine::Behaviour>("MobileFastShadow")
      .Field("plane", &MobileFastShadow::plane)
      .Field("replaceShader", &MobileFastShadow::replaceShader);
  BindFishShadowRenderPass();
}

}  // namespace krodu
