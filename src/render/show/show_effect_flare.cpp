#include "engine/core/transform.h"
#include "engine/render/components.h"
#include "engine/render/device.h"
#include "render/show/show_effect.h"
#include "render/show/show_post_panel.h"

namespace krodu {

using engine::LensFlareCommonSRP;
using engine::Matrix4x4;
using engine::Ref;
using engine::RenderTexture;

const LensFlareCommonSRP::Attenuation ShowEffect::s_FlareAttenuation =
    &ShowEffect::FlareAttenuation;

Ref<RenderTexture> ShowEffect::RenderLensFlare(engine::CommandBuffer& commands,
                                               const ShowPostPanel& panel,
                                               const Ref<engine::Camera>& camera, int w, int h) {
  if (LensFlareCommonSRP::Instance().IsEmpty() || !engine::IsAlive(camera)) return nullptr;
  const Ref<engine::Material> material = Mat(&panel, ShowShader::LensFlare);
  if (!material) return nullptr;

  const int d = panel.LensFlareComputeScale < 2 ? 1 : panel.LensFlareComputeScale;
  const Ref<RenderTexture> target = Temp(w / d, h / d, engine::RenderTextureFormat::RGB111110Float,
                                         engine::RenderTextureReadWrite::Linear);
  commands.SetRenderTarget(target, engine::RenderBufferLoadAction::DontCare,
                           engine::RenderBufferStoreAction::Store);
  commands.ClearRenderTarget(false, true, engine::Color(0, 0, 0, 1));

  // The drawer takes the camera position off each flare before projecting it, so the
  // view handed over must not move by the camera's position again: its rotation alone.
  Matrix4x4 rotation = camera->worldToCameraMatrix();
  rotation.SetColumn(3, {0, 0, 0, 1});
  const Matrix4x4 viewProjection =
      engine::GL::GetGPUProjectionMatrix(camera->projectionMatrix(), true) * rotation;
  const engine::Transform* transform = camera->transform();
  const engine::Vector3 position = transform ? transform->position() : engine::Vector3{};

  LensFlareCommonSRP::DoLensFlareDataDrivenCommon(
      material, camera, static_cast<float>(target->width()), static_cast<float>(target->height()),
      false, 0, 0, true, position, viewProjection, commands, target, s_FlareAttenuation,
      ID::FlareOcclusionTex, ID::FlareOcclusionIndex, ID::FlareTex, ID::FlareColorValue,
      ID::FlareData0, ID::FlareData1, ID::FlareData2, ID::FlareData3, ID::FlareData4, false);
  return target;
}

float ShowEffect::FlareAttenuation(engine::Light* light, engine::Camera* /*camera*/,
                                   engine::Vector3 direction) {
  if (!engine::IsAlive(light)) return 1;
  const engine::Transform* transform = light->transform();
  const engine::Vector3 forward = transform ? transform->forward() : engine::Vector3::forward();
  switch (light->type) {
    case engine::LightType::Spot:
      return LensFlareCommonSRP::ShapeAttenuationSpotConeLight(forward, direction, light->spotAngle,
                                                               light->innerSpotAngle / 180);
    case engine::LightType::Directional:
      return LensFlareCommonSRP::ShapeAttenuationDirLight(forward, direction);
    case engine::LightType::Point:
      return LensFlareCommonSRP::ShapeAttenuationPointLight();
  }
  return 1;
}

}  // namespace krodu
