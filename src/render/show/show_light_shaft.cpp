/*
 * Draws screen-space light shafts for the enabled sources into one half-size texture, or returns
 * null when no source contributes. Sources and masks enlist in static lists while enabled, and
 * RenderLightShaft walks those lists on each call. A source in front of the camera is sampled into
 * buffer 1, cut there by the masks, blurred back and forth between buffers 1 and 2, and then
 * applied to buffer 0. The buffers, pass indices and flag vector are static and shared, so sources
 * must be handled one after another. ReleaseLightShaft drops the buffers and the pass lookup.
 */
#include "render/show/show_light_shaft.h"

#include <algorithm>
#include <cmath>

#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/render/camera.h"
#include "engine/render/command_buffer.h"
#include "render/show/show_effect.h"
#include "render/show/show_light.h"
#include "render/show/show_post_panel.h"

namespace krodu {

KRODU_DEFINE_TYPE(ShowLightShaft, "ShowLightShaft", {.executeInEditMode = true})
KRODU_DEFINE_TYPE(ShowLightShaftMask, "ShowLightShaftMask", {.executeInEditMode = true})

using engine::Ref;
using engine::RenderTexture;
using engine::Vector3;
using engine::Vector4;

// Never freed: components may unregister while statics are torn down.
std::vector<ShowLightShaft*>& ShowLightShaft::s_Instances = *new std::vector<ShowLightShaft*>();
std::vector<ShowLightShaftMask*>& ShowLightShaftMask::s_Instances =
    *new std::vector<ShowLightShaftMask*>();
const int ShowLightShaftMask::s_CutOff = engine::PropertyToID("_CutOff");

// --- the sources and masks ---

ShowLightShaft::~ShowLightShaft() {
  // Does nothing when OnDisable has already removed the source; otherwise it keeps a dangling
  // pointer out of the list.
  std::erase(s_Instances, this);
}

void ShowLightShaft::OnEnable() {
  // Without this test a repeated enable would list the source twice and render its shafts twice.
  if (std::find(s_Instances.begin(), s_Instances.end(), this) == s_Instances.end())
    s_Instances.push_back(this);
}

void ShowLightShaft::OnDisable() {
  std::erase(s_Instances, this);
}

ShowLightShaftMask::~ShowLightShaftMask() {
  std::erase(s_Instances, this);
}

void ShowLightShaftMask::OnEnable() {
  // Looked up again on each enable. A mask without a renderer still joins the list, and
  // RenderLightShaft skips it.
  m_Renderer = sceneObject() ? sceneObject()->GetComponent<engine::Renderer>() : nullptr;
  if (std::find(s_Instances.begin(), s_Instances.end(), this) == s_Instances.end())
    s_Instances.push_back(this);
}

void ShowLightShaftMask::OnDisable() {
  std::erase(s_Instances, this);
  // The copy belongs to this component. Once it is dropped, the next MaskMaterial call builds a
  // new one and so picks up a changed CutoffThreshold or shared material.
  if (engine::IsAlive(m_Mask)) engine::Object::DestroyImmediate(m_Mask);
  m_Mask.reset();
}

Ref<engine::Material> ShowLightShaftMask::MaskMaterial(const Ref<engine::Shader>& shader) {
  if (engine::IsAlive(m_Mask)) return m_Mask;
  if (!engine::IsAlive(m_Renderer) || !engine::IsAlive(shader)) return nullptr;
  const Ref<engine::Material> shared = m_Renderer->sharedMaterial();
  if (!engine::IsAlive(shared)) return nullptr;
  // Copied before the shader is swapped, so the renderer's own shared material keeps its shader.
  m_Mask = shared->Copy();
  m_Mask->set_hideFlags(engine::HideFlags::NotSavedAndHidden);
  m_Mask->set_shader(shader);
  m_Mask->SetFloat(s_CutOff, CutoffThreshold);
  return m_Mask;
}

// --- the shaft chain ---

std::array<Ref<RenderTexture>, 3> ShowEffect::s_ShaftRT;
std::array<engine::Plane, 6> ShowEffect::s_ShaftPlanes;
// x is occlusion, y is bloom, z repeats occlusion for the apply pass alone, w is the sample count.
Vector4 ShowEffect::s_ShaftFlags;
const int ShowEffect::s_ShaftFlagsId = engine::PropertyToID("_ShaftFlags");
// The material on which the three pass indices below were looked up; a different one triggers a
// new lookup.
Ref<engine::Material> ShowEffect::s_ShaftPassOwner;
int ShowEffect::s_ShaftSample = -1;
int ShowEffect::s_ShaftBlur = -1;
int ShowEffect::s_ShaftApply = -1;

namespace {

// A fixed index into the mask shader, while the shaft material's passes are found by name.
constexpr int kMaskPass = 10;

// A draw of a pass found by name: a shader without that pass draws nothing here, where
// the pass index -1 would otherwise draw every pass.
void DrawNamed(engine::CommandBuffer& commands, const engine::RenderTargetIdentifier& target,
               const Ref<engine::Material>& material, int pass,
               const engine::MaterialPropertyBlock& block) {
  if (pass < 0) return;
  ShowEffect::Draw(commands, target, material, pass, &block);
}

}  // namespace

// A ShowLight of another kind does not settle the answer: the engine light on the same object is
// still asked.
bool ShowEffect::ShaftDirectional(const ShowLightShaft& source) {
  const engine::SceneObject* object = source.sceneObject();
  if (!object) return false;
  const Ref<ShowLight> show = object->GetComponent<ShowLight>();
  if (engine::IsAlive(show) && show->Type == ShowLight::LightKind::Directional) return true;
  const Ref<engine::Light> light = object->GetComponent<engine::Light>();
  return engine::IsAlive(light) && light->type == engine::LightType::Directional;
}

// Signed distance outside the range 0..1: -0.2 gives -0.2, 0.4 gives 0 and 1.3 gives 0.3.
// RenderLightShaft squares the result, so the sign drops out there.
float ShowEffect::ScreenBorderDistance(float c) {
  if (c < 0) return c;
  if (c > 1) return c - 1;
  return 0;
}

// Clears and refills the block from Block() and reads s_ShaftFlags, so set the flags first and use
// the result before calling this again.
engine::MaterialPropertyBlock& ShowEffect::ShaftBlock(const ShowLightShaft& source,
                                                      const Ref<engine::Texture>& texture,
                                                      const Vector3& viewport, float radius, int w,
                                                      int h) {
  const auto fw = static_cast<float>(w);
  const auto fh = static_cast<float>(h);
  engine::MaterialPropertyBlock& block = Block();
  block.Clear();
  block.SetTexture(ID::MainTex2, texture);
  block.SetVector(ID::ShaftTintAndThreshold,
                  {source.TintColor.r, source.TintColor.g, source.TintColor.b, source.Threshold});
  block.SetVector(ID::ShaftLight, {viewport.x, viewport.y, viewport.z, radius});
  block.SetVector(ID::ShaftEffect,
                  {source.MaxBrightness, source.Intensity, source.Darkness, source.DepthRange});
  block.SetVector(ID::ShaftTexSize, {fw, fh, 1 / fw, 1 / fh});
  block.SetVector(s_ShaftFlagsId, s_ShaftFlags);
  return block;
}

Ref<RenderTexture> ShowEffect::RenderLightShaft(engine::CommandBuffer& commands,
                                                const ShowPostPanel& panel,
                                                const engine::Camera& camera,
                                                const Ref<RenderTexture>& source, int w, int h) {
  const std::vector<ShowLightShaft*>& sources = ShowLightShaft::Instances();
  if (sources.empty()) return nullptr;
  const Ref<engine::Material> material = Mat(&panel, ShowShader::LightShaft);
  if (!material) return nullptr;
  if (material != s_ShaftPassOwner) {
    s_ShaftSample = material->FindPass("SAMPLE");
    s_ShaftBlur = material->FindPass("BLUR");
    s_ShaftApply = material->FindPass("BLUR_APPLY");
    s_ShaftPassOwner = material;
  }

  Ref<engine::Shader> maskShader;
  if (panel.LightShaftParticleMask && !ShowLightShaftMask::Instances().empty())
    maskShader = panel.GetShader(ShowShader::LightShaftMask);
  const bool masking = engine::IsAlive(maskShader);

  const int bw = std::max(static_cast<int>(std::floor(static_cast<float>(w) * 0.5f)), 1);
  const int bh = std::max(static_cast<int>(std::floor(static_cast<float>(h) * 0.5f)), 1);
  // An even count from 6 to 16.
  const int samples = 2 * std::clamp((panel.LightShaftSamples - 6) / 2, 0, 5) + 6;
  const int n = std::max(panel.LightShaftIterations, 1);
  const int blurSteps = n - 1;
  // Uses the panel's count before it is clamped: a setting of 12 gives 4.8.
  const float base = static_cast<float>(panel.LightShaftSamples) * 0.4f;
  // The buffer in which the blur steps end: n = 1 has no step and stays in 1, n = 2 ends in 2, n =
  // 3 is back in 1.
  const int last = n % 2 == 1 ? 1 : 2;

  const engine::Transform* eye = camera.transform();
  const Vector3 eyePosition = eye ? eye->position() : Vector3{};
  bool prepared = false;
  bool applied = false;
  for (ShowLightShaft* shaft : sources) {
    if (!shaft || !shaft->transform()) continue;
    const engine::Transform& at = *shaft->transform();
    Vector3 point = at.position();
    if (ShaftDirectional(*shaft)) {
      const Vector3 o = shaft->OverrideDirection;
      Vector3 direction = o.magnitude() > 0.00001f ? o / o.magnitude() : Vector3{};
      if (direction.sqrMagnitude() < 1e-10f) direction = at.forward();
      // A directional light has no useful position, so a point one far-plane distance against its
      // direction stands in. With the eye at the origin, direction (0, -1, 0) and a far plane of
      // 1000, that is (0, 1000, 0).
      point = eyePosition - direction * camera.farClipPlane;
    }
    const Vector3 v = camera.WorldToViewportPoint(point);
    // A point behind the camera has no usable viewport position to sample towards.
    if (v.z <= 0) continue;
    const float bx = ScreenBorderDistance(v.x);
    const float by = ScreenBorderDistance(v.y);
    // Bloom stops once the source is half a viewport or more off screen: (1.3, -0.3) gives 0.09 +
    // 0.09 = 0.18 and keeps it, (1.6, 0.5) gives 0.36 and loses it. Occlusion has no such limit.
    const bool bloom = shaft->UseBloom && bx * bx + by * by < 0.25f;
    if (!shaft->UseOcclusion && !bloom) continue;

    // Put off until a source passes the tests above, so a call with no usable source leaves the
    // buffers alone.
    if (!prepared) {
      for (Ref<RenderTexture>& buffer : s_ShaftRT)
        Persistent(buffer, bw, bh, engine::RenderTextureFormat::ARGBHalf, false, "ShowLightShaft");
      if (masking) s_ShaftPlanes = engine::GeometryUtility::CalculateFrustumPlanes(camera);
      prepared = true;
    }
    const float occlusion = shaft->UseOcclusion ? 1.0f : 0.0f;
    s_ShaftFlags = {occlusion, bloom ? 1.0f : 0.0f, 0, static_cast<float>(samples)};

    DrawNamed(commands, s_ShaftRT[1], material, s_ShaftSample,
              ShaftBlock(*shaft, source, v, 0, bw, bh));

    // The masks cut into the sample buffer, which a missing sample pass never bound.
    if (masking && s_ShaftSample >= 0) {
      // Starts false for each source, so the camera matrices are set again after the previous
      // source's draws, and not at all when no mask is drawn.
      bool matrices = false;
      for (ShowLightShaftMask* mask : ShowLightShaftMask::Instances()) {
        if (!mask || !engine::IsAlive(mask->Renderer())) continue;
        if (!engine::GeometryUtility::TestPlanesAABB(s_ShaftPlanes, mask->Renderer()->bounds()))
          continue;
        const Ref<engine::Material> cut = mask->MaskMaterial(maskShader);
        if (!cut) continue;
        if (!matrices) {
          commands.SetViewProjectionMatrices(camera.worldToCameraMatrix(),
                                             camera.projectionMatrix());
          matrices = true;
        }
        // No target is set here: the cut lands in the buffer the sample draw bound, so nothing may
        // change the target in between.
        commands.DrawRenderer(mask->Renderer(), cut, 0, kMaskPass);
      }
    }

    for (int k = 0; k < blurSteps; ++k) {
      const int from = k % 2 == 0 ? 1 : 2;
      const int into = 3 - from;
      // The radius grows by a factor of base per step and is capped at 1. With base 4.8 and
      // LightShaftExtend 0.1 the steps use 0.1, 0.48 and then 1.
      const float radius =
          std::min(std::pow(base, static_cast<float>(k)) * panel.LightShaftExtend, 1.0f);
      DrawNamed(commands, s_ShaftRT[static_cast<std::size_t>(into)], material, s_ShaftBlur,
                ShaftBlock(*shaft, s_ShaftRT[static_cast<std::size_t>(from)], v, radius, bw, bh));
    }

    // Must be set before the ShaftBlock call below, which copies the flags into the block.
    s_ShaftFlags.z = occlusion;
    const float radius =
        std::min(std::pow(base, static_cast<float>(blurSteps)) * panel.LightShaftExtend, 1.0f);
    const engine::MaterialPropertyBlock& block =
        ShaftBlock(*shaft, s_ShaftRT[static_cast<std::size_t>(last)], v, radius, bw, bh);
    // The first source clears buffer 0 to opaque black even if the apply pass is missing, so the
    // returned texture never holds an earlier call's image.
    if (!applied) {
      commands.SetRenderTarget(s_ShaftRT[0], engine::RenderBufferLoadAction::DontCare,
                               engine::RenderBufferStoreAction::Store);
      commands.ClearRenderTarget(false, true, engine::Color{0, 0, 0, 1});
    } else {
      // Over the earlier sources' result.
      commands.SetRenderTarget(s_ShaftRT[0], engine::RenderBufferLoadAction::Load,
                               engine::RenderBufferStoreAction::Store);
    }
    // Same guard as in DrawNamed, written out because the target is already bound with the load
    // action chosen above.
    if (s_ShaftApply >= 0)
      commands.DrawMesh(Quad(), engine::Matrix4x4::identity(), material, 0, s_ShaftApply, &block);
    applied = true;
  }
  return applied ? s_ShaftRT[0] : nullptr;
}

void ShowEffect::ReleaseLightShaft() {
  for (Ref<RenderTexture>& buffer : s_ShaftRT) {
    DestroyRT(buffer);
    buffer.reset();  // also when Release's sweep destroyed it first
  }
  // Forgetting the owner makes the next render look the pass indices up again.
  s_ShaftPassOwner.reset();
  s_ShaftSample = s_ShaftBlur = s_ShaftApply = -1;
}

}  // namespace krodu
