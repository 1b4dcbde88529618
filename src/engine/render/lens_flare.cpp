#include "engine/render/lens_flare.h"

#include <algorithm>
#include <cmath>

#include "engine/core/runtime.h"
#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/render/camera.h"
#include "engine/render/components.h"

namespace engine {

KRODU_DEFINE_TYPE(LensFlareDataSRP, "Engine.LensFlareDataSRP")
KRODU_DEFINE_TYPE(LensFlareComponentSRP, "Engine.LensFlareComponentSRP",
                  {.executeInEditMode = true})

void LensFlareComponentSRP::OnEnable() {
  LensFlareCommonSRP::Instance().AddData(this);
}

void LensFlareComponentSRP::OnDisable() {
  LensFlareCommonSRP::Instance().RemoveData(this);
}

LensFlareCommonSRP& LensFlareCommonSRP::Instance() {
  static LensFlareCommonSRP instance;
  return instance;
}

LensFlareCommonSRP::LensFlareCommonSRP() {
  Runtime::AddResetHook([this] { data_.clear(); });
}

void LensFlareCommonSRP::AddData(LensFlareComponentSRP* flare) {
  Ref<LensFlareComponentSRP> ref = RefOf(flare);
  if (ref && std::find(data_.begin(), data_.end(), ref) == data_.end()) data_.push_back(ref);
}

void LensFlareCommonSRP::RemoveData(LensFlareComponentSRP* flare) {
  std::erase_if(data_, [flare](const auto& f) { return f.get() == flare; });
}

float LensFlareCommonSRP::ShapeAttenuationDirLight(Vector3 forward, Vector3 wo) {
  return mathf::Clamp01(Vector3::Dot(forward.normalized(), wo.normalized()));
}

float LensFlareCommonSRP::ShapeAttenuationSpotConeLight(Vector3 forward, Vector3 wo,
                                                        float spotAngle, float innerSpotPercent01) {
  float halfOuter = 0.5f * spotAngle * mathf::kDeg2Rad;
  float cosOuter = std::cos(halfOuter);
  float cosInner = std::cos(halfOuter * mathf::Clamp01(innerSpotPercent01));
  float c = Vector3::Dot(forward.normalized(), wo.normalized());
  if (!(cosInner > cosOuter)) return c >= cosOuter ? 1.0f : 0.0f;
  float t = mathf::Clamp01((c - cosOuter) / (cosInner - cosOuter));
  return t * t * (3 - 2 * t);
}

Vector2 LensFlareCommonSRP::PaniniPosition(Vector2 clip, const Matrix4x4& projection,
                                           float distance, float cropToFit) {
  float sx = projection(0, 0), sy = projection(1, 1);
  if (!(std::fabs(sx) > mathf::kEpsilon) || !(std::fabs(sy) > mathf::kEpsilon)) return clip;
  float d = std::max(distance, 0.0f);
  // The direction's point on the unit cylinder around the view axis, projected from d
  // behind the axis onto the plane one unit ahead (d = 0 gives back the perspective).
  auto project = [d](float tx, float ty) {
    float inv = 1 / std::sqrt(1 + tx * tx);  // cos of the horizontal angle
    float s = (d + 1) / (d + inv);
    return Vector2{s * tx * inv, s * ty * inv};
  };
  float edge = 1 / std::fabs(sx);  // the tangent at the screen's side edge
  float projectedEdge = project(edge, 0).x;
  float fit = projectedEdge > 0 ? edge / projectedEdge : 1;
  float k = mathf::LerpUnclamped(1, fit, mathf::Clamp01(cropToFit));
  Vector2 p = project(clip.x / sx, clip.y / sy);
  return {p.x * k * sx, p.y * k * sy};
}

void LensFlareCommonSRP::DoLensFlareDataDrivenCommon(
    const Ref<Material>& material, const Ref<Camera>& cam, float actualWidth, float actualHeight,
    bool usePanini, float paniniDistance, float paniniCropToFit, bool isCameraRelative,
    Vector3 cameraPositionWS, const Matrix4x4& viewProjMatrix, CommandBuffer& cmd,
    const RenderTargetIdentifier& colorBuffer, const Attenuation& attenuation,
    int flareOcclusionTex, int flareOcclusionIndex, int flareTex, int flareColorValue,
    int flareData0, int flareData1, int flareData2, int flareData3, int flareData4,
    bool debugView) {
  auto& self = Instance();
  if (self.IsEmpty() || !(actualWidth > 0) || !(actualHeight > 0)) return;
  const bool panini = usePanini && IsAlive(cam) && !cam->orthographic;
  const Matrix4x4 projection = panini ? cam->projectionMatrix() : Matrix4x4{};

  bool targetSet = false;
  if (self.scratch_.size() <= self.drawing_) self.scratch_.emplace_back();
  Scratch& scratch = self.scratch_[self.drawing_++];
  struct Leave {
    std::size_t& drawing;
    std::vector<Ref<LensFlareComponentSRP>>& flares;
    ~Leave() {
      flares.clear();
      --drawing;
    }
  } leave{self.drawing_, scratch.flares};
  MaterialPropertyBlock& block = scratch.block;
  // The list can change under a draw's callback (one that enables a flare); walk a copy.
  scratch.flares.assign(self.data_.begin(), self.data_.end());
  const std::vector<Ref<LensFlareComponentSRP>>& flares = scratch.flares;
  for (std::size_t index = 0; index < flares.size(); ++index) {
    const auto& flare = flares[index];
    if (!IsAlive(flare) || !flare->isActiveAndEnabled() || !IsAlive(flare->lensFlareData)) continue;
    const Transform* t = flare->transform();
    if (!t) continue;
    Vector3 position = t->position();
    Ref<Light> lightComponent =
        flare->sceneObject() ? flare->sceneObject()->GetComponent<Light>() : nullptr;
    // A directional light's flare sits at infinity, against the light's direction.
    const bool directional = lightComponent && lightComponent->type == LightType::Directional;
    Vector3 projected = isCameraRelative ? position - cameraPositionWS : position;
    Vector4 clip = directional ? viewProjMatrix * Vector4(-t->forward(), 0)
                               : viewProjMatrix * Vector4(projected, 1);
    if (!(clip.w > 0)) continue;  // at or behind the camera
    Vector2 light{clip.x / clip.w, clip.y / clip.w};
    if (panini) light = PaniniPosition(light, projection, paniniDistance, paniniCropToFit);

    float shape = 1;
    if (flare->attenuationByLightShape && attenuation) {
      Vector3 wo = directional ? -t->forward() : (cameraPositionWS - position).normalized();
      shape = attenuation(lightComponent.get(), cam.get(), wo);
    }

    for (const LensFlareDataElementSRP& e : flare->lensFlareData->elements) {
      float scale = e.intensity * flare->intensity * shape;
      if (!e.visible || !(scale > 0) || e.count < 1) continue;
      if (!targetSet) {
        cmd.SetRenderTarget(colorBuffer);
        if (debugView) cmd.ClearRenderTarget(false, true, Color::black());
        targetSet = true;
      }
      Vector2 centre = light * (1 - 2 * e.position) + e.positionOffset;
      Vector2 step = light * (-2 * e.spacing);
      float radians = e.rotation * mathf::kDeg2Rad;
      float halfHeight = e.size;
      float halfWidth = e.size * e.aspectRatio * actualHeight / actualWidth;

      block.Clear();
      block.SetTexture(flareTex, e.lensFlareTexture ? e.lensFlareTexture
                                                    : Ref<Texture>(Texture2D::whiteTexture()));
      block.SetVector(flareColorValue,
                      {e.tint.r * scale, e.tint.g * scale, e.tint.b * scale, e.tint.a});
      block.SetTexture(flareOcclusionTex, Texture2D::whiteTexture());
      block.SetInt(flareOcclusionIndex, static_cast<int32_t>(index));
      block.SetVector(flareData0, {centre.x, centre.y, std::cos(radians), std::sin(radians)});
      block.SetVector(flareData1, {halfWidth, halfHeight, 0, 0});
      block.SetVector(flareData2, {light.x, light.y, e.position, static_cast<float>(e.count)});
      block.SetVector(flareData3, {step.x, step.y, 0, 0});
      block.SetVector(flareData4,
                      {flare->useOcclusion ? 1.0f : 0.0f, debugView ? 1.0f : 0.0f, shape, 0});
      cmd.DrawProcedural(Matrix4x4::identity(), material, static_cast<int>(e.blendMode),
                         MeshTopology::Quads, 4, e.count, &block);
    }
  }
}

}  // namespace engine
