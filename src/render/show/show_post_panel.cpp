#include "render/show/show_post_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/core/application.h"
#include "engine/core/scene_object.h"
#include "engine/core/time.h"
#include "engine/render/device.h"
#include "render/show/show_effect.h"

namespace krodu {

using engine::Ref;

KRODU_DEFINE_TYPE(ShowPostPanel, "ShowPostPanel",
                  {.singleInstance = true, .executeInEditMode = true})

ShowPostPanel* ShowPostPanel::s_Active = nullptr;
std::vector<Ref<engine::Material>> ShowPostPanel::s_Materials;
std::vector<Ref<engine::Component>> ShowPostPanel::s_ModifierBuffer;
engine::Vector3 ShowPostPanel::s_SortEye;
const engine::Vector4 ShowPostPanel::s_FadeOff{0, 1, 0, 0};
const engine::Vector4 ShowPostPanel::s_PerspDepthBias{1, 8, 0.0005f, 0};
const int ShowPostPanel::s_CSMDistanceFadeId = engine::PropertyToID("g_CSMDistanceFade");

namespace {

std::shared_ptr<engine::AnimationCurve> Flat(float value) {
  return std::make_shared<engine::AnimationCurve>(
      engine::AnimationCurve::Linear(0, value, 10, value));
}

double Progress(double time, double duration) {
  return std::clamp(time / duration, 0.0, 1.0);
}

}  // namespace

ShowPostPanel::ShowPostPanel()
    : BloomIntensityCurve(Flat(0.61f)),
      BloomThresholdCurve(Flat(1.14f)),
      BloomTintGradient(std::make_shared<engine::Gradient>()),
      VignetteIntensityCurve(Flat(0.3f)),
      VignetteColorGradient(std::make_shared<engine::Gradient>()),
      RadialIntensityCurve(Flat(0)),
      DistortionIntensityCurve(Flat(1)),
      DofFocalDistanceCurve(Flat(7)),
      DofBlurRadiusCurve(Flat(2)),
      GlitchScaleCurve(Flat(0.02f)),
      MotionIntensityCurve(Flat(0)),
      BeforeStackIntensityCurve(Flat(1)),
      AfterStackIntensityCurve(Flat(1)) {
  m_ShadowMatrices.fill(engine::Matrix4x4::zero());
}

// --- show time and effective values ---

Ref<engine::PlayableDirector> ShowPostPanel::TimelineDirector() const {
  return m_ShowTime.Director(*this);
}

void ShowPostPanel::GetShowTime(double& time, double& duration) const {
  m_ShowTime.Get(*this, time, duration);
}

float ShowPostPanel::EvalCurve(const std::shared_ptr<engine::AnimationCurve>& curve,
                               float fallback) const {
  if (!curve || curve->length() == 0) return fallback;
  double time = 0, duration = 10;
  GetShowTime(time, duration);
  return curve->Evaluate(static_cast<float>(NormalizedCurveTime ? Progress(time, duration) : time));
}

engine::Color ShowPostPanel::EvalGradient(const std::shared_ptr<engine::Gradient>& gradient,
                                          const engine::Color& fallback) const {
  if (!gradient) return fallback;
  double time = 0, duration = 10;
  GetShowTime(time, duration);
  return gradient->Evaluate(static_cast<float>(Progress(time, duration)));
}

float ShowPostPanel::EffectiveBloomIntensity() const {
  return (UseBloomCurve ? EvalCurve(BloomIntensityCurve, BloomIntensity) : BloomIntensity) *
         BloomIntensityMultiplier;
}

float ShowPostPanel::EffectiveBloomThreshold() const {
  return (UseBloomCurve ? EvalCurve(BloomThresholdCurve, BloomThreshold) : BloomThreshold) *
         BloomThresholdMultiplier;
}

engine::Color ShowPostPanel::EffectiveBloomTint() const {
  return UseBloomTintGradient ? EvalGradient(BloomTintGradient, BloomTint) : BloomTint;
}

float ShowPostPanel::EffectiveVignetteIntensity() const {
  return (UseVignetteCurve ? EvalCurve(VignetteIntensityCurve, VignetteIntensity)
                           : VignetteIntensity) *
         VignetteIntensityMultiplier;
}

engine::Color ShowPostPanel::EffectiveVignetteColor() const {
  return UseVignetteGradient ? EvalGradient(VignetteColorGradient, VignetteColor) : VignetteColor;
}

float ShowPostPanel::EffectiveRadialIntensity() const {
  return (UseRadialCurve ? EvalCurve(RadialIntensityCurve, RadialIntensity) : RadialIntensity) *
         RadialIntensityMultiplier;
}

float ShowPostPanel::EffectiveDistortionIntensity() const {
  return (UseDistortionCurve ? EvalCurve(DistortionIntensityCurve, DistortionIntensity)
                             : DistortionIntensity) *
         DistortionIntensityMultiplier;
}

float ShowPostPanel::EffectiveDofFocalDistance() const {
  return UseDofCurve ? EvalCurve(DofFocalDistanceCurve, DofFocalDistance) : DofFocalDistance;
}

float ShowPostPanel::EffectiveDofBlurRadius() const {
  return (UseDofCurve ? EvalCurve(DofBlurRadiusCurve, DofBlurRadius) : DofBlurRadius) *
         DofBlurRadiusMultiplier;
}

float ShowPostPanel::EffectiveGlitchScale() const {
  return (UseGlitchCurve ? EvalCurve(GlitchScaleCurve, GlitchEffectScale) : GlitchEffectScale) *
         GlitchScaleMultiplier;
}

float ShowPostPanel::EffectiveMotionIntensity() const {
  return (UseMotionCurve ? EvalCurve(MotionIntensityCurve, MotionIntensity) : MotionIntensity) *
         MotionIntensityMultiplier;
}

float ShowPostPanel::EffectiveBeforeStackBaseIntensity() const {
  return UseBeforeStackCurve ? EvalCurve(BeforeStackIntensityCurve, BeforeStackIntensity)
                             : BeforeStackIntensity;
}

float ShowPostPanel::EffectiveAfterStackBaseIntensity() const {
  return UseAfterStackCurve ? EvalCurve(AfterStackIntensityCurve, AfterStackIntensity)
                            : AfterStackIntensity;
}

bool ShowPostPanel::BloomActive() const {
  return BloomEnable && EffectiveBloomIntensity() > 0;
}
bool ShowPostPanel::VignetteActive() const {
  return VignetteEnable && EffectiveVignetteIntensity() > 0;
}
bool ShowPostPanel::RadialActive() const {
  return RadialEnable && RadialIterations > 0 && EffectiveRadialIntensity() > 0;
}
bool ShowPostPanel::DofActive() const {
  return DofEnable;
}
bool ShowPostPanel::SurfaceBlurActive() const {
  return SurfaceBlurEnable && SurfaceBlurIntensity > 0;
}
bool ShowPostPanel::BWActive() const {
  return BWEnable && BWIntensity > 0;
}
bool ShowPostPanel::MotionActive() const {
  return MotionEnable && EffectiveMotionIntensity() > 0;
}

Ref<engine::Shader> ShowPostPanel::GetShader(ShowShader id) const {
  const int i = static_cast<int>(id);
  // A list of any other length is an old or broken one: ignored as a whole.
  if (m_Shaders.size() == static_cast<std::size_t>(ShowShaderCount) && i >= 0 &&
      i < ShowShaderCount) {
    const Ref<engine::Shader>& own = m_Shaders[static_cast<std::size_t>(i)];
    if (engine::IsAlive(own)) return own;
  }
  return ShowShaders::Find(id);
}

// --- the panel's scene draws ---

bool ShowPostPanel::Drawable(const Ref<engine::Renderer>& renderer) {
  if (!engine::IsAlive(renderer) || !renderer->enabled()) return false;
  const engine::SceneObject* owner = renderer->sceneObject();
  return owner && owner->activeInHierarchy();
}

int ShowPostPanel::SubMeshCount(const engine::Renderer& renderer) {
  // A skinned renderer counts the sub-meshes of its own mesh, any other renderer those
  // of its mesh holder's; without a mesh it draws as one.
  Ref<engine::Mesh> mesh;
  if (auto* skinned = dynamic_cast<const engine::SkinnedMeshRenderer*>(&renderer)) {
    mesh = skinned->sharedMesh;
  } else if (auto* object = renderer.sceneObject()) {
    if (auto filter = object->GetComponent<engine::MeshFilter>()) mesh = filter->sharedMesh;
  }
  return engine::IsAlive(mesh) ? std::max(mesh->subMeshCount(), 1) : 1;
}

int ShowPostPanel::FarToNear(const Ref<engine::Renderer>& a, const Ref<engine::Renderer>& b) {
  const float da = (a->bounds().center - s_SortEye).sqrMagnitude();
  const float db = (b->bounds().center - s_SortEye).sqrMagnitude();
  return db < da ? -1 : (da < db ? 1 : 0);
}

namespace {

Ref<engine::RenderTexture> MakeSceneTarget(int size, const char* name) {
  auto texture = std::make_shared<engine::RenderTexture>(
      size, size, 16, engine::RenderTextureFormat::ARGB32, engine::RenderTextureReadWrite::Linear);
  texture->set_name(name);
  texture->set_hideFlags(engine::HideFlags::NotSavedAndHidden);
  texture->filterMode = engine::FilterMode::Bilinear;
  texture->wrapMode = engine::TextureWrapMode::Clamp;
  texture->Create();
  return texture;
}

}  // namespace

Ref<engine::RenderTexture> ShowPostPanel::DrawDistortion(engine::CommandBuffer& commands,
                                                         const engine::Camera& camera) {
  if (!DistortionEnable) return nullptr;
  m_DistortDraw.clear();
  for (const Ref<engine::Renderer>& r : DistortionRenderers)
    if (Drawable(r) && !r->forceRenderingOff()) m_DistortDraw.push_back(r);
  if (m_DistortDraw.empty()) return nullptr;
  if (!engine::IsAlive(m_DistortRT)) m_DistortRT = MakeSceneTarget(DistortSize, "ShowDistortion");

  const engine::Transform* eye = camera.transform();
  s_SortEye = eye ? eye->position() : engine::Vector3{};
  std::sort(m_DistortDraw.begin(), m_DistortDraw.end(),
            [](const auto& a, const auto& b) { return FarToNear(a, b) < 0; });

  commands.SetRenderTarget(m_DistortRT);
  commands.ClearRenderTarget(true, true, engine::Color{0, 0, 0, 0});
  commands.SetViewProjectionMatrices(camera.worldToCameraMatrix(), camera.projectionMatrix());
  for (const Ref<engine::Renderer>& r : m_DistortDraw) {
    s_Materials.assign(r->sharedMaterials.begin(), r->sharedMaterials.end());
    const int last = SubMeshCount(*r) - 1;
    for (std::size_t i = 0; i < s_Materials.size(); ++i)
      if (engine::IsAlive(s_Materials[i]))
        commands.DrawRenderer(r, s_Materials[i], std::min(static_cast<int>(i), last), -1);
  }
  s_Materials.clear();
  // Sorted renderers are not kept past the call: the list only lends its capacity.
  m_DistortDraw.clear();
  return m_DistortRT;
}

int ShowPostPanel::GlitchPass(const Ref<engine::Material>& material) {
  if (auto it = m_GlitchPass.find(material); it != m_GlitchPass.end()) return it->second;
  const std::string tag = material->GetTag(GlitchTag, /*searchFallbacks=*/true, "");
  const int pass = tag == GlitchTagOn ? 3 : (tag == GlitchTagOff ? 4 : -1);
  m_GlitchPass.emplace(material, pass);
  return pass;
}

Ref<engine::RenderTexture> ShowPostPanel::DrawGlitchMask(engine::CommandBuffer& commands,
                                                         const engine::Camera& camera,
                                                         const Ref<engine::Material>& mask) {
  if (!engine::IsAlive(m_GlitchRT)) m_GlitchRT = MakeSceneTarget(GlitchMaskSize, "ShowGlitchMask");
  commands.SetRenderTarget(m_GlitchRT);
  commands.ClearRenderTarget(true, true, engine::Color{0, 0, 0, 1});
  commands.SetViewProjectionMatrices(camera.worldToCameraMatrix(), camera.projectionMatrix());
  for (const Ref<engine::Renderer>& r : GlitchRenderers) {
    if (!Drawable(r)) continue;
    const int layer = r->sceneObject()->layer();
    if ((camera.cullingMask & (1u << static_cast<unsigned>(layer))) == 0) continue;
    s_Materials.assign(r->sharedMaterials.begin(), r->sharedMaterials.end());
    const int last = SubMeshCount(*r) - 1;
    for (std::size_t i = 0; i < s_Materials.size(); ++i) {
      if (!engine::IsAlive(s_Materials[i])) continue;
      const int pass = GlitchPass(s_Materials[i]);
      if (pass >= 0 && mask)
        commands.DrawRenderer(r, mask, std::min(static_cast<int>(i), last), pass);
    }
  }
  s_Materials.clear();
  return m_GlitchRT;
}

// --- material stacks ---

void ShowPostPanel::CollectModifiers() const {
  if (m_ModifierVersion == ShowStackModifier::Version) return;
  m_ModifierVersion = ShowStackModifier::Version;
  m_Modifiers.clear();
  const engine::Transform* self = transform();
  const int count = self ? self->childCount() : 0;
  for (int i = 0; i < count; ++i) {
    const engine::Transform* child = self->GetChild(i);
    const engine::SceneObject* object = child ? child->sceneObject() : nullptr;
    if (!object) continue;
    s_ModifierBuffer = object->GetComponents(ShowStackModifier::StaticType());
    for (const Ref<engine::Component>& c : s_ModifierBuffer) {
      auto modifier = std::static_pointer_cast<ShowStackModifier>(c);
      if (engine::IsAlive(modifier) && modifier->isActiveAndEnabled())
        m_Modifiers.push_back(std::move(modifier));
    }
  }
  s_ModifierBuffer.clear();
}

float ShowPostPanel::StackIntensity(const std::vector<Ref<engine::Material>>& materials,
                                    float baseIntensity, int index, float multiplier) const {
  if (index < 0 || static_cast<std::size_t>(index) >= materials.size() ||
      !engine::IsAlive(materials[static_cast<std::size_t>(index)]))
    return 0;
  CollectModifiers();
  float intensity = baseIntensity;
  for (const Ref<ShowStackModifier>& m : m_Modifiers) {
    if (!engine::IsAlive(m) || !m->Matches(index) || !m->IsIntensity()) continue;
    float value = 0;
    if (m->TryGetFloat(value)) {
      intensity = value;
      // An all-materials intensity is final: no later per-material one overrides it.
      if (m->MaterialIndex == -1) break;
    }
  }
  return multiplier == 1 ? intensity : intensity * multiplier;
}

bool ShowPostPanel::StackActive(bool on, const std::vector<Ref<engine::Material>>& materials,
                                float baseIntensity, float multiplier) const {
  if (!on) return false;
  for (std::size_t i = 0; i < materials.size(); ++i)
    if (StackIntensity(materials, baseIntensity, static_cast<int>(i), multiplier) > 0) return true;
  return false;
}

void ShowPostPanel::ApplyStackModifiers(engine::MaterialPropertyBlock& block, int index) const {
  CollectModifiers();
  for (const Ref<ShowStackModifier>& m : m_Modifiers)
    if (engine::IsAlive(m) && m->Matches(index) && !m->IsIntensity()) m->Apply(block);
}

// --- screen grab ---

int ShowPostPanel::GrabQueue() const {
  if (!GrabEnable) return -1;
  for (std::size_t i = 0; i < GrabRenderers.size(); ++i) {
    const Ref<engine::Renderer>& r = GrabRenderers[i];
    if (!Drawable(r)) continue;
    if (i < GrabQueues.size() && GrabQueues[i] >= 0) return GrabQueues[i];
    int queue = 0;
    bool any = false;
    for (const Ref<engine::Material>& m : r->sharedMaterials) {
      if (!engine::IsAlive(m)) continue;
      queue = any ? std::max(queue, m->renderQueue()) : m->renderQueue();
      any = true;
    }
    return any ? queue : 0;
  }
  return -1;
}

// --- claiming and giving up Active ---

void ShowPostPanel::OnEnable() {
  s_Active = this;
}

void ShowPostPanel::LateUpdate() {
  s_Active = this;
}

void ShowPostPanel::OnDisable() {
  AuxDisable();
  if (s_Active == this) s_Active = nullptr;
}

void ShowPostPanel::OnTransformParentChanged() {
  m_ShowTime.Forget();
}

void ShowPostPanel::DestroyNowRT(Ref<engine::RenderTexture>& texture) {
  if (engine::IsAlive(texture)) {
    texture->Release();
    engine::Object::DestroyImmediate(texture);
  }
  texture.reset();
}

void ShowPostPanel::AuxDisable() {
  if (s_Active == this) ShowEffect::Release();
  if (m_HasShadow) engine::Shader::SetGlobalVector(s_CSMDistanceFadeId, s_FadeOff);
  m_HasShadow = false;
  DestroyNowRT(m_ShadowMap);
  DestroyNowRT(m_DistortRT);
  DestroyNowRT(m_GlitchRT);
  for (auto& [source, copy] : m_ShadowMats)
    if (engine::IsAlive(copy)) engine::Object::DestroyImmediate(copy);
  m_ShadowMats.clear();
  m_GlitchPass.clear();
  m_Modifiers.clear();
  m_ModifierVersion = -1;
}

// --- the spot shadow map ---

namespace {

struct ShadowIds {
  int texture = engine::PropertyToID("g_CSMShadowTexture");
  int texelSize = engine::PropertyToID("g_CSMShadowTexture_TexelSize");
  int matrices = engine::PropertyToID("g_CSMShadowMatrices");
  int uvScaleOffset = engine::PropertyToID("g_CSMUvScaleOffset");
  int normalBias = engine::PropertyToID("g_CSMNormalBias");
  int ortho = engine::PropertyToID("g_ShadowOrtho");
  int nearClip = engine::PropertyToID("g_ShadowNearClipPlane");
  int depthBias = engine::PropertyToID("g_DepthBias");
  int dx = engine::PropertyToID("g_dxCamera");
  int dy = engine::PropertyToID("g_dyCamera");
};
const ShadowIds& SID() {
  static const ShadowIds ids;
  return ids;
}

// Unit length, or zero for a vector too short to have a direction.
engine::Vector3 Unit(const engine::Vector3& v) {
  const float length = v.magnitude();
  return length > 0.00001f ? v / length : engine::Vector3::zero();
}
engine::Vector3 Xyz(const engine::Vector4& v) {
  return {v.x, v.y, v.z};
}

constexpr int kMaxShadowMaterials = 31;  // one mask bit each

}  // namespace

void ShowPostPanel::SetShadow(bool valid, const engine::Matrix4x4& projView, float texel) {
  m_ShadowValid = valid;
  m_ShadowPV = projView;
  m_ShadowTexel = texel;
}

bool ShowPostPanel::Decompose(const engine::Matrix4x4& projView, engine::Matrix4x4& view,
                              engine::Matrix4x4& proj, bool& ortho) {
  using engine::Vector3;
  const engine::Vector4 r0 = projView.GetRow(0), r1 = projView.GetRow(1), r2 = projView.GetRow(2),
                        r3 = projView.GetRow(3);
  ortho = Xyz(r3).sqrMagnitude() < 1e-10f;
  const Vector3 f = Unit(ortho ? Xyz(r2) : Xyz(r3));
  const Vector3 right = Unit(Xyz(r0) - f * Vector3::Dot(Xyz(r0), f));
  const Vector3 back = -f;
  Vector3 up = Vector3::Cross(back, right);
  if (Vector3::Dot(Xyz(r1), up) < 0) up = -up;
  Vector3 eye{0, 0, 0};
  if (!ortho) {
    // The eye is where the x, y and w rows all vanish.
    engine::Matrix4x4 rows;
    rows.SetRow(0, {r0.x, r0.y, r0.z, 0});
    rows.SetRow(1, {r1.x, r1.y, r1.z, 0});
    rows.SetRow(2, {r3.x, r3.y, r3.z, 0});
    eye = rows.inverse().MultiplyVector({-r0.w, -r1.w, -r3.w});
  }
  view = engine::Matrix4x4::identity();
  view.SetRow(0, {right.x, right.y, right.z, -Vector3::Dot(right, eye)});
  view.SetRow(1, {up.x, up.y, up.z, -Vector3::Dot(up, eye)});
  view.SetRow(2, {back.x, back.y, back.z, -Vector3::Dot(back, eye)});
  proj = projView * view.inverse();
  return !std::isnan(proj(0, 0));
}

const Ref<engine::Material>& ShowPostPanel::ShadowMaterial(const Ref<engine::Material>& source,
                                                           const Ref<engine::Shader>& depthShader) {
  Ref<engine::Material>& copy = m_ShadowMats[source];
  if (!engine::IsAlive(copy)) {
    copy = std::make_shared<engine::Material>(depthShader);
    copy->set_hideFlags(engine::HideFlags::NotSaved);
  }
  // Refreshed every time: the caster's material animates, and the copy must cut out
  // what it cuts out.
  copy->CopyPropertiesFromMaterial(*source);
  // Set only when it differs: setting it renames the material, which allocates.
  if (copy->shader() != depthShader) copy->set_shader(depthShader);
  copy->SetKeyword("_ALPHATEST_ON", source->IsKeywordEnabled("_ALPHATEST_ON"));
  return copy;
}

void ShowPostPanel::RenderShadow(engine::ScriptableRenderContext& context) {
  using engine::Matrix4x4;
  using engine::Shader;
  using engine::Vector4;
  const Ref<engine::Shader> depthShader = GetShader(ShowShader::ShadowDepth);
  Matrix4x4 view, proj;
  bool ortho = false;
  if (!ShadowEnable || !engine::IsAlive(depthShader) || ShadowCasters.empty() || !m_ShadowValid ||
      !Decompose(m_ShadowPV, view, proj, ortho)) {
    Shader::SetGlobalVector(s_CSMDistanceFadeId, s_FadeOff);
    m_HasShadow = false;
    return;
  }
  m_HasShadow = true;
  const int w = std::clamp(ShadowResolution, 256, 4096);
  if (!engine::IsAlive(m_ShadowMap) || m_ShadowMap->width() != w) {
    DestroyNowRT(m_ShadowMap);
    m_ShadowMap =
        std::make_shared<engine::RenderTexture>(w, w, 16, engine::RenderTextureFormat::Shadowmap);
    m_ShadowMap->set_name("ShowShadow");
    m_ShadowMap->set_hideFlags(engine::HideFlags::NotSaved);
    m_ShadowMap->filterMode = engine::FilterMode::Bilinear;
    m_ShadowMap->Create();
  }
  const float side = static_cast<float>(w);

  float a;
  Shader::SetGlobalFloat(SID().ortho, ortho ? 1.0f : 0.0f);
  if (ortho) {
    a = proj(0, 0) != 0 ? std::abs(1 / proj(0, 0)) / side : 3 / side;
    Shader::SetGlobalVector(SID().depthBias, {1, 8, 0.1f * a, 0});
  } else {
    const float nearPlane = proj(2, 3) / (proj(2, 2) - 1);
    Shader::SetGlobalFloat(SID().nearClip, nearPlane);
    a = proj(1, 1) != 0 ? nearPlane * std::abs(1 / proj(1, 1)) / side : nearPlane / side;
    Shader::SetGlobalVector(SID().depthBias, s_PerspDepthBias);
  }
  Shader::SetGlobalVector(SID().dx, {a, 0, 0, 0});
  Shader::SetGlobalVector(SID().dy, {0, -a, 0, 0});

  engine::CommandBuffer* commands = engine::CommandBufferPool::Get("ShowPostPanel Shadow");
  commands->SetRenderTarget(m_ShadowMap);
  commands->ClearRenderTarget(true, false, engine::Color{0, 0, 0, 0});
  commands->SetViewProjectionMatrices(view, proj);
  for (std::size_t i = 0; i < ShadowCasters.size(); ++i) {
    const Ref<engine::Renderer>& r = ShadowCasters[i];
    if (!Drawable(r) || r->shadowCastingMode == engine::ShadowCastingMode::Off) continue;
    const uint32_t mask =
        i < ShadowCasterMasks.size() ? static_cast<uint32_t>(ShadowCasterMasks[i]) : ~0u;
    s_Materials.assign(r->sharedMaterials.begin(), r->sharedMaterials.end());
    const int count = std::min(static_cast<int>(s_Materials.size()), kMaxShadowMaterials);
    const int last = SubMeshCount(*r) - 1;
    for (int k = 0; k < count; ++k) {
      const Ref<engine::Material>& m = s_Materials[static_cast<std::size_t>(k)];
      if (!engine::IsAlive(m) || ((mask >> k) & 1u) == 0) continue;
      commands->DrawRenderer(r, ShadowMaterial(m, depthShader), std::min(k, last), 0);
    }
  }
  s_Materials.clear();
  context.ExecuteCommandBuffer(*commands);
  engine::CommandBufferPool::Release(commands);

  // The shadow's depth in the map's own 0..1 (nearest at 1 on a reversed device). The
  // device projection brings reversed depth there itself; a forward device whose
  // projection keeps clip depth -1..1 needs the half scale and offset first, one that
  // already maps to 0..1 must not get it twice.
  const bool reversed = engine::Device::caps().usesReversedZBuffer;
  const Matrix4x4 device = engine::GL::GetGPUProjectionMatrix(Matrix4x4::identity(), false);
  const bool keepsClipDepth = device(2, 2) == 1 && device(2, 3) == 0;
  const bool halve = !reversed && keepsClipDepth;
  const float z0 = halve ? 0.5f : 0.0f, zs = halve ? 0.5f : 1.0f;
  const Matrix4x4 s =
      engine::GL::GetGPUProjectionMatrix(
          Matrix4x4::Translate({0, 0, z0}) * Matrix4x4::Scale({1, 1, zs}) * proj, false) *
      view;
  m_ShadowMatrices[0] = m_ShadowMatrices[1] = s;
  m_ShadowUvScaleOffset = {Vector4{0.5f, 0.5f, 0.5f, 0.5f}, Vector4{0, 0, 1, 1},
                           Vector4{0, 0, 1, 1}, Vector4{0, 0, 1, 1}};

  Shader::SetGlobalTexture(SID().texture, m_ShadowMap);
  Shader::SetGlobalMatrixArray(SID().matrices, m_ShadowMatrices);
  Shader::SetGlobalVectorArray(SID().uvScaleOffset, m_ShadowUvScaleOffset);
  Shader::SetGlobalVector(SID().texelSize, {1 / side, 1 / side, side, side});
  Shader::SetGlobalVector(SID().normalBias, {m_ShadowTexel / side, 0, 0, 0});
  Shader::SetGlobalVector(s_CSMDistanceFadeId, {0, 0, 0, 0});
}

}  // namespace krodu
