#include "render/show/show_light_rig.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/core.h>

#include "engine/core/application.h"
#include "engine/core/scene_object.h"
#include "engine/core/time.h"
#include "engine/render/device.h"
#include "engine/render/material.h"
#include "engine/render/pipeline.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"
#include "render/show/show_attach_to_bone.h"
#include "render/show/show_light_cookie_binder.h"
#include "render/show/show_light_follow.h"
#include "render/show/show_mesh_streams.h"
#include "render/show/show_post_panel.h"
#include "render/show/show_rotate_in_world_space.h"

namespace krodu {

using engine::Color;
using engine::Matrix4x4;
using engine::Ref;
using engine::Shader;
using engine::Vector3;
using engine::Vector4;

KRODU_DEFINE_TYPE(ShowLightRig, "ShowLightRig",
                  {.executionOrder = 100, .singleInstance = true, .executeInEditMode = true})

bool ShowLightRig::DebugForceRecordedLights = false;
bool ShowLightRig::DebugNoShadow = false;
bool ShowLightRig::DebugNoFollow = false;
bool ShowLightRig::DebugNoCookie = false;
float ShowLightRig::DebugLightScale = 1;
bool ShowLightRig::DiagRequested = false;
std::string ShowLightRig::s_LastUploadDiag;

namespace {

constexpr float kDeg2Rad = 0.017453292f;

struct Ids {
  int position = Shader::PropertyToID("g_LightPositionAndFalloff");
  int intensity = Shader::PropertyToID("g_LightIntensityAndAngleScale");
  int direction = Shader::PropertyToID("g_LightDirectionAndAngleOffset");
  int shadow = Shader::PropertyToID("g_LightShadowSplitIndexAndLightLayers");
  int total = Shader::PropertyToID("g_TotalLightLayerNumOfLights");
  int perPixel = Shader::PropertyToID("g_LightLayerNumOfLightsPerPixel");
  int visibility = Shader::PropertyToID("g_VisibilityShadowOfLights");
  int cookieTex = Shader::PropertyToID("g_LightCookieTex");
  int cookieST = Shader::PropertyToID("g_LightCookieST");
  int cookieInfo = Shader::PropertyToID("g_LightCookieInfo");
  int lightRight = Shader::PropertyToID("g_LightRight");
  int lightUp = Shader::PropertyToID("g_LightUp");
  int lightForward = Shader::PropertyToID("g_LightForward");
  int fogParam = Shader::PropertyToID("g_FogParam");
  int fogColor = Shader::PropertyToID("g_FogColor");
  int exposureScale = Shader::PropertyToID("g_ExposureScale");
  int bgExposureScale = Shader::PropertyToID("g_BgExposureScale");
  int vfxBrightness = Shader::PropertyToID("g_VFXBrightnessScale");
  std::array<int, 6> exposureColors{Shader::PropertyToID("_HeroShowOverallExposureColor"),
                                    Shader::PropertyToID("_ViewSlotOverallExposureColor"),
                                    Shader::PropertyToID("_HeroShowBkgExposureColor"),
                                    Shader::PropertyToID("_ViewSlotBkgExposureColor"),
                                    Shader::PropertyToID("_DarkCornerColor"),
                                    Shader::PropertyToID("_ExposureColor")};
  int colorMatrix = Shader::PropertyToID("g_ColorMatrix");
  int colorMatrixVFX = Shader::PropertyToID("g_ColorMatrixVFX");
  int envTexture = Shader::PropertyToID("g_EnvmapFilterWithGGXAtlas");
  int envIntensity = Shader::PropertyToID("g_LightLayerEnvmapIntensityInternal");
  int envTint = Shader::PropertyToID("g_LightLayerEnvmapSpecularTintColorAndMaxMip");
  int envRotation = Shader::PropertyToID("g_LightLayerEnvmapRotationParam");
  int envAtlas = Shader::PropertyToID("g_LightLayerEnvmapAtlasScaleOffset");
  int envSH = Shader::PropertyToID("g_LightLayerIrradianceACCoeffs");
  int packShadow = Shader::PropertyToID("_APackShadowMatrix");
  int vlmLocalToWorld = Shader::PropertyToID("_VLM_LocalToWorld");
  int vlmWorldToLocal = Shader::PropertyToID("_VLM_WorldToLocal");
  int distanceFade = Shader::PropertyToID("g_CSMDistanceFade");
  int timeOverride = Shader::PropertyToID("g_DebugTimeOverride");
  int frameIndex = Shader::PropertyToID("g_FrameIndexModX");
  int viewProj = Shader::PropertyToID("g_NonJitteredViewProjMat");
  int prevViewProj = Shader::PropertyToID("g_PrevNonJitteredViewProjMat");
};
const Ids& ID() {
  static const Ids ids;
  return ids;
}

const Vector4 kEmptyShadow{-1, 0, -1, 0};

// Unit length, or zero for a vector too short to have a direction.
Vector3 Direction(const Vector3& v) {
  const float length = v.magnitude();
  return length > 0.00001f ? v / length : Vector3::zero();
}

Vector4 Plane(const Vector3& axis, const Vector3& position, float k) {
  return {axis.x * k, axis.y * k, axis.z * k, -Vector3::Dot(position, axis) * k};
}

float Frac(float x) {
  return x - std::floor(x);
}

bool Usable(const engine::Behaviour* b) {
  return engine::IsAlive(b) && b->isActiveAndEnabled();
}

const char* TypeName(ShowDynamicLight::LightType t) {
  using T = ShowDynamicLight::LightType;
  switch (t) {
    case T::Directional:
      return "Directional";
    case T::Point:
      return "Point";
    case T::Spot:
      return "Spot";
    case T::Rim:
      return "Rim";
    case T::Rectangle:
      return "Rectangle";
    case T::SpotPlus:
      return "SpotPlus";
  }
  return "Unknown";
}
const char* BakingName(ShowDynamicLight::BakingMode m) {
  using M = ShowDynamicLight::BakingMode;
  switch (m) {
    case M::Realtime:
      return "Realtime";
    case M::Mixed:
      return "Mixed";
    case M::Baked:
      return "Baked";
  }
  return "Unknown";
}
const char* ShadowName(ShowDynamicLight::ShadowType s) {
  using S = ShowDynamicLight::ShadowType;
  switch (s) {
    case S::None:
      return "None";
    case S::RealTime:
      return "RealTime";
    case S::Visibility:
      return "Visibility";
  }
  return "Unknown";
}
std::string Format(const Vector4& v) {
  return fmt::format("({:.2f}, {:.2f}, {:.2f}, {:.2f})", v.x, v.y, v.z, v.w);
}
float Brightest(const Color& c) {
  return std::max({c.r, c.g, c.b});
}

template <class T>
void Search(const engine::Transform* root, std::vector<Ref<T>>& out, bool includeInactive) {
  out.clear();
  for (const auto& c :
       root->sceneObject()->GetComponentsInChildren(T::StaticType(), includeInactive))
    out.push_back(std::static_pointer_cast<T>(c));
}

std::shared_ptr<engine::AnimationCurve> Flat(float value) {
  return std::make_shared<engine::AnimationCurve>(
      engine::AnimationCurve::Linear(0, value, 10, value));
}

// Nearest integer, halves to even (the default floating-point rounding mode).
double Nearest(double v) {
  return std::nearbyint(v);
}
float Nearest(float v) {
  return std::nearbyint(v);
}

Matrix4x4 Diagonal(float x, float y, float z, float w) {
  Matrix4x4 m = Matrix4x4::zero();
  m(0, 0) = x;
  m(1, 1) = y;
  m(2, 2) = z;
  m(3, 3) = w;
  return m;
}

// The up hint of a light looking along d: world up, unless d is nearly vertical.
Vector3 UpHint(const Vector3& d) {
  return std::abs(d.y) > 0.99f ? Vector3{0, 0, 1} : Vector3{0, 1, 0};
}

const Matrix4x4 kFlipZ = Matrix4x4::Scale({1, 1, -1});

// The shadow's floors hold for NaN settings too: none reaches a shadow matrix.
using engine::mathf::AtLeast;
// A cone angle for a shadow projection, 1 to 179 degrees (NaN: 1).
float ConeAngle(float degrees) {
  return std::min(AtLeast(degrees, 1.0f), 179.0f);
}

}  // namespace

ShowLightRig::ShowLightRig()
    : FogIntensityCurve(Flat(1)),
      FogColorGradient(std::make_shared<engine::Gradient>()),
      ExposureCurve(Flat(0)),
      VFXBrightnessCurve(Flat(1)),
      EnvIntensityCurve(Flat(1)),
      EnvColorGradient(std::make_shared<engine::Gradient>()) {
  ID();
  Arrays();
  m_Sorted.reserve(k_MaxLights);
  m_DynamicAll.reserve(k_MaxLights);
  m_DynamicActive.reserve(k_MaxLights);
}

ShowLightRig::Buffers& ShowLightRig::Arrays() {
  // One set per process, rewritten whole by every upload.
  static Buffers buffers;
  return buffers;
}

float ShowLightRig::EncodeLayers(uint32_t mask) {
  // A float holds every integer below 2^24 exactly; wider masks keep their bits.
  if (mask < (1u << 24)) return static_cast<float>(mask);
  return std::bit_cast<float>(mask);
}

void ShowLightRig::EmptySlot(int s) {
  Buffers& b = Arrays();
  b.position[s] = b.intensity[s] = b.direction[s] = Vector4{0, 0, 0, 0};
  b.shadow[s] = kEmptyShadow;
}

void ShowLightRig::PublishArrays(int total, int perPixel) const {
  const Buffers& b = Arrays();
  Shader::SetGlobalVectorArray(ID().position, b.position);
  Shader::SetGlobalVectorArray(ID().intensity, b.intensity);
  Shader::SetGlobalVectorArray(ID().direction, b.direction);
  Shader::SetGlobalVectorArray(ID().shadow, b.shadow);
  Shader::SetGlobalFloat(ID().total, static_cast<float>(total));
  Shader::SetGlobalFloat(ID().perPixel, static_cast<float>(perPixel));
}

// --- time ---

double ShowLightRig::CurrentTime() const {
  return engine::IsAlive(Director) ? Director->time() : 0.0;
}

double ShowLightRig::Duration() const {
  return engine::IsAlive(Director) && Director->duration() > 0.0001 ? Director->duration() : 10.0;
}

float ShowLightRig::EvalCurve(const std::shared_ptr<engine::AnimationCurve>& curve, double time,
                              float fallback) const {
  if (!curve || curve->length() == 0) return fallback;
  const double at = NormalizedCurveTime ? std::clamp(time / Duration(), 0.0, 1.0) : time;
  return curve->Evaluate(static_cast<float>(at));
}

Color ShowLightRig::EvalGradient(const std::shared_ptr<engine::Gradient>& gradient,
                                 double time) const {
  if (!gradient) return Color::white();
  return gradient->Evaluate(static_cast<float>(std::clamp(time / Duration(), 0.0, 1.0)));
}

// --- apply ---

bool ShowLightRig::DynamicMode() {
  if (!engine::Application::isPlaying() || !m_DynamicSearched || m_DynamicLights.empty()) {
    Search(transform(), m_DynamicLights, /*includeInactive=*/true);
    m_DynamicSearched = true;
  }
  return !DebugForceRecordedLights && !m_DynamicLights.empty();
}

Ref<ShowLightFollow> ShowLightRig::ActiveFollow() const {
  return m_Follow.Get();
}

void ShowLightRig::Apply(double time) {
  m_LastTime = time;
  const bool dynamic = DynamicMode();
  if (DiagRequested)
    m_DiagHead = fmt::format(
        "Apply(t={:.2f}) DynamicMode={} (ShowDynamicLight in children {}, Registered={})\n", time,
        dynamic ? "True" : "False", m_DynamicLights.size(), ShowDynamicLight::Registered().size());

  m_Follow.reset();
  if (!dynamic && !DebugNoFollow) {
    auto follow = sceneObject()->GetComponent<ShowLightFollow>();
    if (follow && follow->enabled()) {
      m_Follow = follow;
      follow->BeginFrame(time);
    }
  }

  ApplyConstantTextures();

  if (dynamic) {
    if (engine::IsAlive(DynamicLightCurves))
      DynamicLightCurves->Apply(
          engine::IsAlive(DynamicLightRoot) ? DynamicLightRoot.get() : transform(), time);
    ApplyBoneFollowers();
    UploadDynamicLights();
  } else {
    m_DynamicDominant.reset();
    UploadLights(time);
    UploadCookie();
  }

  if (DebugLightScale != 1) {
    std::vector<Vector4> scaled = Shader::GetGlobalVectorArray(ID().intensity);
    if (!scaled.empty()) {
      for (Vector4& v : scaled) {
        v.x *= DebugLightScale;
        v.y *= DebugLightScale;
        v.z *= DebugLightScale;
      }
      Shader::SetGlobalVectorArray(ID().intensity, scaled);
    }
  }
  if (DebugNoCookie) NoCookie();

  ApplyFog(time);
  ApplyExposure(time);
  ApplyEnvironment(time);
  Shader::EnableKeyword(k_LightLayers);
  Shader::SetGlobalMatrix(ID().packShadow, Matrix4x4::identity());
  Shader::SetGlobalMatrix(ID().vlmLocalToWorld, Matrix4x4::identity());
  Shader::SetGlobalMatrix(ID().vlmWorldToLocal, Matrix4x4::identity());
  HandOffShadow();
  ApplyTimeAndFrame(time);
}

void ShowLightRig::ApplyConstantTextures() {
  for (const TextureProp& p : Textures)
    if (engine::IsAlive(p.Texture))
      Shader::SetGlobalTexture(Shader::PropertyToID(p.Name), p.Texture);
}

void ShowLightRig::ApplyFog(double t) {
  const Color colour = UseFogGradient ? EvalGradient(FogColorGradient, t) : FogColor;
  const float k = FogIntensityMultiplier * (UseFogCurve ? EvalCurve(FogIntensityCurve, t, 1) : 1);
  const float y = transform()->position().y;
  Shader::SetGlobalVector(ID().fogParam,
                          {FogNear, FogFar - FogNear, y + FogHeight, FogBottom - FogHeight});
  Shader::SetGlobalVector(ID().fogColor,
                          {colour.r * k, colour.g * k, colour.b * k, FogEnable ? 1.0f : 0.0f});
}

void ShowLightRig::ApplyExposure(double t) {
  const ShowPostPanel* panel = ShowPostPanel::Active();
  float e, s;
  if (panel && panel->AutoExposureEnable) {
    // Auto exposure measures the image itself; only the offset is the rig's.
    e = std::exp2(ExposureOffset);
    s = UseVFXBrightnessCurve ? EvalCurve(VFXBrightnessCurve, t, VFXBrightnessScale) : 1;
  } else {
    const float ev = UseExposureCurve ? EvalCurve(ExposureCurve, t, Exposure) : Exposure;
    e = std::exp2(ev + ExposureOffset);
    s = UseVFXBrightnessCurve ? EvalCurve(VFXBrightnessCurve, t, VFXBrightnessScale)
                              : VFXBrightnessScale;
  }
  const float v = std::max(0.0f, s * VFXBrightnessMultiplier);
  Shader::SetGlobalVector(ID().exposureScale, {e - 1, e - 1, e - 1, 1});
  Shader::SetGlobalVector(ID().bgExposureScale, {1, 1, 1, 1});
  Shader::SetGlobalFloat(ID().vfxBrightness, v - 1);
  for (int id : ID().exposureColors) Shader::SetGlobalColor(id, Color::white());
  Shader::SetGlobalMatrix(ID().colorMatrix, Diagonal(e, e, e, 1));
  Shader::SetGlobalMatrix(ID().colorMatrixVFX, Diagonal(v, v, v, 1));
}

void ShowLightRig::ApplyEnvironment(double t) {
  if (engine::IsAlive(EnvTexture)) Shader::SetGlobalTexture(ID().envTexture, EnvTexture);
  Color c = UseEnvGradient ? EvalGradient(EnvColorGradient, t) : EnvIntensity;
  const float k = EnvIntensityMultiplier * (UseEnvCurve ? EvalCurve(EnvIntensityCurve, t, 1) : 1);
  c = Color{c.r * k, c.g * k, c.b * k, 1};
  Shader::SetGlobalVector(ID().envIntensity, {c.r, c.g, c.b, EnvNormalized ? -1.0f : 1.0f});
  const float l = 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b;
  const float q = l > 0.000001f ? 1 / l : 0;
  Shader::SetGlobalVector(ID().envTint, {c.r * q, c.g * q, c.b * q, EnvMipLevels});
  const float a = EnvRotation * kDeg2Rad;
  Shader::SetGlobalVector(ID().envRotation, {std::cos(a), -std::sin(a), std::sin(a), std::cos(a)});
  Shader::SetGlobalVector(ID().envAtlas, EnvAtlasScaleOffset);
  if (!EnvSH.empty()) Shader::SetGlobalVectorArray(ID().envSH, EnvSH);
}

void ShowLightRig::HandOffShadow() {
  ShowPostPanel* panel = ShowPostPanel::Active();
  if (!DebugNoShadow && panel) {
    Matrix4x4 projView;
    float texel;
    const bool valid = ShadowMatrix(projView, texel);
    panel->SetShadow(valid, projView, texel);
    return;
  }
  if (panel) panel->SetShadow(false, Matrix4x4::zero(), 0);
  Shader::SetGlobalVector(ID().distanceFade, {0, 1, 0, 0});
}

void ShowLightRig::ApplyTimeAndFrame(double time) {
  const bool playing = engine::Application::isPlaying();
  const float t = static_cast<float>(playing ? m_PlayTime : time);
  Shader::SetGlobalVector(ID().timeOverride, {t / 20, t, 2 * t, 3 * t});
  int64_t f;
  if (playing) {
    f = engine::Time::frameCount();
  } else {
    // Clamped first: converting a double outside the integer range is undefined.
    constexpr double kLimit = 4.0e18;
    const double frames = Nearest(time * 30);
    f = std::isnan(frames) ? 0 : static_cast<int64_t>(std::clamp(frames, -kLimit, kLimit));
  }
  // The remainders keep the sign of f, as C++'s % does.
  Shader::SetGlobalVector(ID().frameIndex,
                          {static_cast<float>(f % 4), static_cast<float>(f % 8),
                           static_cast<float>(f % 16), static_cast<float>(f % 1024)});
}

// --- lifecycle ---

void ShowLightRig::Awake() {
  if (engine::Application::isPlaying()) ShowMeshStreams::Apply(transform());
}

void ShowLightRig::OnEnable() {
  m_PlayTime = 0;
  m_IdleLoops = 0;
  m_PrevLoopT = -1;
  // The first cross-fade step after enable gathers again and only captures.
  m_Fade.Clear();
  m_FadePrevTime = -1;
  m_HasPrevViewProj = false;
  m_Lights.clear();
  m_LightsSearched = false;
  if (m_BeginCameraToken != 0)
    engine::RenderPipelineManager::beginCameraRendering.Remove(m_BeginCameraToken);
  m_BeginCameraToken = engine::RenderPipelineManager::beginCameraRendering.Add(
      [this](engine::ScriptableRenderContext& context, const Ref<engine::Camera>& camera) {
        OnBeginCamera(context, camera);
      });
  if (!engine::IsAlive(Director))
    Director = sceneObject()->GetComponent<engine::PlayableDirector>();
  Apply(CurrentTime());
}

void ShowLightRig::Update() {
  if (!engine::Application::isPlaying()) return;
  const bool hasDirector = engine::IsAlive(Director);
  const bool playing = hasDirector && Director->state() == engine::PlayState::Playing;
  if (!hasDirector || playing) m_PlayTime += engine::Time::deltaTime();
  if (playing && LoopActionEnd > LoopIdleStart) StepLoop();
}

void ShowLightRig::LateUpdate() {
  const double now = CurrentTime();
  ApplyIntro(now);
  if (engine::Application::isPlaying() && CrossFadeTime > 0) CrossFade(now);
  Apply(now);
}

void ShowLightRig::OnDisable() {
  if (m_BeginCameraToken != 0) {
    engine::RenderPipelineManager::beginCameraRendering.Remove(m_BeginCameraToken);
    m_BeginCameraToken = 0;
  }
  Shader::DisableKeyword(k_LightLayers);
  if (ShowPostPanel* panel = ShowPostPanel::Active()) panel->SetShadow(false, Matrix4x4::zero(), 0);
}

void ShowLightRig::OnBeginCamera(engine::ScriptableRenderContext& /*context*/,
                                 const Ref<engine::Camera>& camera) {
  if (!engine::IsAlive(camera)) return;
  if (engine::IsAlive(ShowCamera)) {
    if (camera != ShowCamera) return;
  } else if (camera->cameraType != engine::CameraType::Game &&
             camera->cameraType != engine::CameraType::SceneView) {
    return;
  }

  const double now = CurrentTime();
  // Equal within a relative millionth, with a floor of a few subnormals for times at 0.
  const double tolerance = std::max(1e-6 * std::max(std::abs(now), std::abs(m_LastTime)),
                                    8.0 * std::numeric_limits<float>::denorm_min());
  if (std::abs(now - m_LastTime) > tolerance) {
    Apply(now);
  } else if (ShowPostPanel* panel = ShowPostPanel::Active();
             panel && !panel->ShadowActive() && panel->ShadowEnable && !DebugNoShadow) {
    Matrix4x4 projView;
    float texel;
    const bool valid = ShadowMatrix(projView, texel);
    panel->SetShadow(valid, projView, texel);
  }

  const Matrix4x4 vp =
      engine::GL::GetGPUProjectionMatrix(camera->nonJitteredProjectionMatrix(), true) *
      camera->worldToCameraMatrix();
  Shader::SetGlobalMatrix(ID().viewProj, vp);
  Shader::SetGlobalMatrix(ID().prevViewProj, m_HasPrevViewProj ? m_PrevViewProj : vp);
  m_PrevViewProj = vp;
  m_HasPrevViewProj = true;
}

void ShowLightRig::DiagUpload() {
  s_LastUploadDiag.clear();
  m_DiagHead.clear();
  DiagRequested = true;
  Apply(m_LastTime >= 0 ? m_LastTime : CurrentTime());
  if (DiagRequested) {
    DiagRequested = false;
    s_LastUploadDiag = m_DiagHead + "Apply did not reach UploadDynamicLights\n";
  }
}

// --- timeline loop, intro properties, cross-fade ---

void ShowLightRig::StepLoop() {
  const double t = Director->time();
  if (t >= LoopIdleEnd && m_PrevLoopT >= 0 && m_PrevLoopT < LoopIdleEnd && t < LoopActionEnd) {
    // The idle end was crossed this frame. The overshoot is kept so the loop keeps time.
    if (++m_IdleLoops < std::max(IdleLoopsBeforeAction, 1)) {
      SetDirectorTime(t - (static_cast<double>(LoopIdleEnd) - LoopIdleStart));
    } else {
      m_IdleLoops = 0;
      if (LoopActionStart > LoopIdleEnd)
        SetDirectorTime(t + (static_cast<double>(LoopActionStart) - LoopIdleEnd));
    }
  } else if (t >= LoopActionEnd) {
    SetDirectorTime(t - (static_cast<double>(LoopActionEnd) - LoopIdleStart));
  }
  m_PrevLoopT = Director->time();
}

void ShowLightRig::SetDirectorTime(double time) {
  Director->set_time(time);
  // The player showed this frame before the rig's update ran: show the new time now, so
  // the frame past the section's end never reaches the screen.
  Director->Evaluate();
}

void ShowLightRig::ApplyIntro(double now) {
  if (LoopIdleStart > 0 && now < LoopIdleStart)
    for (const auto& r : IntroOwnMaterial)
      if (engine::IsAlive(r) && r->HasPropertyBlock()) r->SetPropertyBlock(nullptr);
  for (const IntroProperties& entry : IntroOwnProperties) {
    const bool inside = entry.To > entry.From ? now >= entry.From && now < entry.To
                                              : LoopIdleStart > 0 && now < LoopIdleStart;
    if (inside) ResetIntroProperties(entry);
  }
}

void ShowLightRig::ResetIntroProperties(const IntroProperties& entry) {
  const Ref<engine::Renderer>& renderer = entry.Renderer;
  if (!engine::IsAlive(renderer) || entry.Properties.empty() || !renderer->HasPropertyBlock())
    return;
  const Ref<engine::Material> material = renderer->sharedMaterial();
  if (!engine::IsAlive(material) || !engine::IsAlive(material->shader())) return;
  const Shader& shader = *material->shader();
  // Scratch, loaded and written back within this call, so every rig shares it.
  static engine::MaterialPropertyBlock s_IntroBlock;
  renderer->GetPropertyBlock(s_IntroBlock);
  const bool showShader = shader.name().starts_with("UE/Show/");
  for (const std::string& name : entry.Properties) {
    const int index = shader.FindPropertyIndex(name);
    if (index < 0) continue;
    const int id = shader.GetPropertyNameId(index);
    switch (shader.GetPropertyType(index)) {
      case engine::ShaderPropertyType::Float:
      case engine::ShaderPropertyType::Range:
        s_IntroBlock.SetFloat(id, material->GetFloat(id));
        break;
      case engine::ShaderPropertyType::Texture:
        break;
      case engine::ShaderPropertyType::Color:
        if (showShader) {
          s_IntroBlock.SetColor(id, material->GetColor(id));
          break;
        }
        [[fallthrough]];
      case engine::ShaderPropertyType::Vector:
      case engine::ShaderPropertyType::Int:
        s_IntroBlock.SetVector(id, material->GetVector(id));
        break;
    }
  }
  renderer->SetPropertyBlock(&s_IntroBlock);
}

bool ShowLightRig::FadeTriggered(double prev, double now) const {
  if (prev < 0) return false;
  if (now < prev - 0.001) return true;  // the time went back: a loop or a seek
  const auto crossed = [&](float b) { return b > 0 && prev < b && b <= now; };
  if (!CrossFadePoints.empty())
    return std::any_of(CrossFadePoints.begin(), CrossFadePoints.end(), crossed);
  return crossed(LoopIdleStart) || crossed(LoopIdleEnd) || crossed(LoopActionEnd);
}

void ShowLightRig::CrossFade(double now) {
  if (!m_Fade.gathered()) m_Fade.Gather(*transform());
  const double prev = m_FadePrevTime;
  m_FadePrevTime = now;
  if (FadeTriggered(prev, now)) m_Fade.Start();
  m_Fade.Blend(engine::Time::deltaTime(), CrossFadeTime);
  m_Fade.Capture();
}

// --- shadow matrices ---

float ShowLightRig::ShadowTexelNdc() {
  const ShowPostPanel* panel = ShowPostPanel::Active();
  if (!panel) return 2.0f / 1024;
  // One texel of the map as it is made: the panel clamps its side to 256..4096.
  return 2.0f / static_cast<float>(std::clamp(panel->ShadowResolution, 256, 4096));
}

Vector3 ShowLightRig::ShadowCenterWorld() const {
  if (engine::IsAlive(ShadowFollow)) return ShadowFollow->position() + ShadowCenter;
  Vector3 c = transform()->TransformPoint(ShadowCenter);
  if (const Ref<ShowLightFollow> follow = ActiveFollow()) c += follow->BodyDelta();
  return c;
}

Matrix4x4 ShowLightRig::SnappedOrtho(const Vector3& center, const Vector3& forward,
                                     const Vector3& up, float r, float depth) {
  const engine::Quaternion q = engine::Quaternion::LookRotation(forward, up);
  Vector3 c = engine::Quaternion::Inverse(q) * center;
  // Whole texels only, so the shadow does not shimmer as the stage moves.
  const float t = ShadowTexelNdc() * r;
  c.x = Nearest(c.x / t) * t;
  c.y = Nearest(c.y / t) * t;
  const Vector3 p = q * c;
  return Matrix4x4::Ortho(-r, r, -r, r, -depth, depth) * kFlipZ *
         Matrix4x4::TRS(p, q, {1, 1, 1}).inverse();
}

bool ShowLightRig::ShadowMatrix(Matrix4x4& projView, float& texel) {
  projView = Matrix4x4::zero();
  texel = 0;
  if (!m_DynamicLights.empty()) return DynamicShadowMatrix(projView, texel);
  if (m_Sorted.empty() || !engine::IsAlive(m_Sorted.front())) return false;
  ShowLight& light = *m_Sorted.front();
  if (!light.CastShadow || light.Type == ShowLight::LightKind::Point) return false;
  const Ref<ShowLightFollow> follow = ActiveFollow();

  if (light.Type == ShowLight::LightKind::Directional) {
    Vector3 d = light.transform()->forward();
    if (follow) d = Direction(follow->GetTransform(&light).MultiplyVector(d));
    const float r = AtLeast(ShadowRadius, 0.01f);
    projView = SnappedOrtho(ShadowCenterWorld(), d, UpHint(d), r, AtLeast(ShadowDepth, r));
    texel = r;
    return true;
  }

  const float fov = ConeAngle(light.SpotAngle);
  const Matrix4x4 f = follow ? follow->GetTransform(&light) : Matrix4x4::identity();
  const float ratio = follow ? follow->ScaleRatio() : 1.0f;
  const Matrix4x4 view = kFlipZ * light.transform()->worldToLocalMatrix() * f.inverse();
  Matrix4x4 proj =
      Matrix4x4::Perspective(fov, 1, k_SpotShadowNear, AtLeast(ratio * light.Range, 0.2f));
  if (ShadowRadius > 0) {
    const Vector3 c = view.MultiplyPoint3x4(ShadowCenterWorld());
    // A centre behind the light (the view looks down -z) would fit a mirrored image.
    if (c.z < 0) {
      const float k = std::tan(fov * 0.5f * kDeg2Rad) * std::abs(c.z) / ShadowRadius;
      if (k >= 1) {
        // The zoom moves in sixteenths of an octave, the centre in whole texels.
        const float z = std::exp2(Nearest(std::log2(k) * 16) / 16);
        const Vector3 clip = proj.MultiplyPoint(c);
        const float n = ShadowTexelNdc();
        Matrix4x4 zoom;
        zoom(0, 0) = zoom(1, 1) = z;
        zoom(0, 3) = n * Nearest(-(z * clip.x) / n);
        zoom(1, 3) = n * Nearest(-(z * clip.y) / n);
        proj = zoom * proj;
      }
    }
  }
  projView = proj * view;
  texel = -1.4142135f / proj(0, 0);
  return true;
}

bool ShowLightRig::DynamicShadowMatrix(Matrix4x4& projView, float& texel) const {
  using Type = ShowDynamicLight::LightType;
  projView = Matrix4x4::zero();
  texel = 0;
  const Ref<ShowDynamicLight> dominant = m_DynamicDominant.Get();
  if (!m_DynamicShadow || !dominant) return false;
  const ShowDynamicLight& light = *dominant;
  const engine::Transform& t = *light.transform();
  if (light.type == Type::Directional || light.type == Type::Rim) {
    const Vector3 d = t.forward();
    const float r = AtLeast(ShadowRadius, 0.01f);
    // No body offset here: dynamic lights are not carried by the follow component.
    const Vector3 centre = engine::IsAlive(ShadowFollow)
                               ? ShadowFollow->position() + ShadowCenter
                               : transform()->TransformPoint(ShadowCenter);
    projView = SnappedOrtho(centre, d, UpHint(d), r, AtLeast(ShadowDepth, r));
    texel = r;
    return true;
  }
  const Matrix4x4 view = kFlipZ * Matrix4x4::TRS(t.position(), t.rotation(), {1, 1, 1}).inverse();
  const Matrix4x4 proj = Matrix4x4::Perspective(ConeAngle(light.spotAngle), 1, k_SpotShadowNear,
                                                AtLeast(light.range, 0.2f));
  projView = proj * view;
  texel = -1.4142135f / proj(0, 0);
  return true;
}

void ShowLightRig::ApplyBoneFollowers() {
  const bool playing = engine::Application::isPlaying();
  if (!playing || !m_AttachSearched) {
    Search(transform(), m_Attach, /*includeInactive=*/false);
    m_AttachSearched = true;
  }
  for (const auto& a : m_Attach)
    if (Usable(a.get())) a->CustomLateUpdate();
  if (!playing || !m_RotateSearched) {
    Search(transform(), m_Rotate, /*includeInactive=*/false);
    m_RotateSearched = true;
  }
  // In play mode they turn themselves.
  if (!playing)
    for (const auto& r : m_Rotate)
      if (Usable(r.get())) r->Step();
}

// --- recorded lights ---

void ShowLightRig::UploadLights(double time) {
  if (!engine::Application::isPlaying() || !m_LightsSearched) {
    Search(transform(), m_Lights, /*includeInactive=*/true);
    m_LightsSearched = true;
  }
  m_Sorted.clear();
  for (const auto& light : m_Lights) {
    if (!Usable(light.get())) continue;
    // The first lights in hierarchy order take the slots; only they are sorted.
    if (m_Sorted.size() >= static_cast<std::size_t>(k_MaxLights)) break;
    auto at = std::upper_bound(m_Sorted.begin(), m_Sorted.end(), light->Priority,
                               [](float p, const Ref<ShowLight>& l) { return p < l->Priority; });
    m_Sorted.insert(at, light);
  }

  const Ref<ShowLightFollow> follow = ActiveFollow();
  Buffers& b = Arrays();
  for (int s = 0; s < k_MaxLights; ++s) {
    if (s >= static_cast<int>(m_Sorted.size())) {
      EmptySlot(s);
      continue;
    }
    ShowLight& light = *m_Sorted[s];
    const Color colour =
        light.UseColorGradient ? EvalGradient(light.ColorGradient, time) : light.Color;
    const float intensity = light.UseIntensityCurve
                                ? EvalCurve(light.IntensityCurve, time, light.Intensity)
                                : light.Intensity;
    const bool directional = light.Type == ShowLight::LightKind::Directional;
    const float ratio = follow && !directional ? follow->ScaleRatio() : 1.0f;
    const Matrix4x4 m = follow ? follow->GetTransform(&light) : Matrix4x4::identity();
    const Vector3 p = m.MultiplyPoint(light.transform()->position());
    const Vector3 f = Direction(m.MultiplyVector(light.transform()->forward()));
    const float r = std::max(ratio * light.Range, 0.01f);
    const float k = intensity * light.IntensityMultiplier * ratio * ratio;
    const Vector4 lit{colour.r * k, colour.g * k, colour.b * k, 0};
    switch (light.Type) {
      case ShowLight::LightKind::Point:
        b.position[s] = {p.x, p.y, p.z, 1 / (r * r)};
        b.intensity[s] = lit;
        b.direction[s] = {0, 0, 0, 1};
        break;
      case ShowLight::LightKind::Directional:
        b.position[s] = {p.x, p.y, p.z, -1};
        b.intensity[s] = lit;
        b.direction[s] = {-f.x, -f.y, -f.z, 1};
        break;
      case ShowLight::LightKind::Spot: {
        const float o = std::cos(light.SpotAngle * kDeg2Rad * 0.5f);
        const float i = std::cos(light.InnerAngle * kDeg2Rad * 0.5f);
        const float scale = 1 / std::max(i - o, 0.001f);
        b.position[s] = {p.x, p.y, p.z, 1 / (r * r)};
        b.intensity[s] = {lit.x, lit.y, lit.z, scale};
        b.direction[s] = {-f.x, -f.y, -f.z, -o * scale};
        break;
      }
    }
    const float layers = EncodeLayers(static_cast<uint32_t>(light.LightLayers));
    b.shadow[s] =
        s == 0 && light.CastShadow ? Vector4{0, layers, 0, 1} : Vector4{-1, layers, -1, 0};
  }
  const int n = static_cast<int>(m_Sorted.size());
  PublishArrays(n, std::min(n, k_LightsPerPixel));
}

void ShowLightRig::NoCookie() {
  Shader::SetGlobalVector(ID().cookieInfo, {-1, 0, 0, 0});
  Shader::SetGlobalTexture(ID().cookieTex, engine::Texture2D::whiteTexture());
}

void ShowLightRig::UploadCookie() {
  auto binder = sceneObject()->GetComponent<ShowLightCookieBinder>();
  int slot = -1;
  Ref<engine::Texture> cookie;
  engine::Vector2 size, offset;
  if (binder && binder->enabled() && binder->TryMatch(&m_Sorted, slot, cookie, size, offset)) {
    UploadCookieFor(slot, *m_Sorted[slot], cookie, size, offset);
    return;
  }
  for (std::size_t s = 0; s < m_Sorted.size(); ++s) {
    ShowLight& light = *m_Sorted[s];
    if (!engine::IsAlive(light.Cookie)) continue;
    UploadCookieFor(static_cast<int>(s), light, light.Cookie, light.CookieSize, light.CookieOffset);
    return;
  }
  NoCookie();
}

void ShowLightRig::UploadCookieFor(int slot, ShowLight& light, const Ref<engine::Texture>& cookie,
                                   engine::Vector2 size, engine::Vector2 offset) {
  const Ref<ShowLightFollow> follow = ActiveFollow();
  const Matrix4x4 m = follow ? follow->GetTransform(&light) : Matrix4x4::identity();
  const engine::Transform& t = *light.transform();
  const Vector3 p = m.MultiplyPoint(t.position());
  const Vector3 right = Direction(m.MultiplyVector(t.right()));
  const Vector3 up = Direction(m.MultiplyVector(t.up()));
  const Vector3 forward = Direction(m.MultiplyVector(t.forward()));
  float kind = 0, k = 1;
  switch (light.Type) {
    case ShowLight::LightKind::Point:
      kind = 2;
      break;
    case ShowLight::LightKind::Spot:
      kind = 1;
      k = 1 / std::tan(ConeAngle(light.SpotAngle) * kDeg2Rad * 0.5f);
      break;
    case ShowLight::LightKind::Directional:
      break;
  }
  Shader::SetGlobalTexture(ID().cookieTex, cookie);
  Shader::SetGlobalVector(ID().cookieST,
                          {0.5f / std::max(size.x, 0.0001f), 0.5f / std::max(size.y, 0.0001f),
                           Frac(offset.x + 0.5f), Frac(offset.y + 0.5f)});
  Shader::SetGlobalVector(ID().cookieInfo, {static_cast<float>(slot), kind, 0, 0});
  Shader::SetGlobalVector(ID().lightRight, Plane(right, p, k));
  Shader::SetGlobalVector(ID().lightUp, Plane(up, p, k));
  Shader::SetGlobalVector(ID().lightForward, light.Type == ShowLight::LightKind::Directional
                                                 ? Vector4{0, 0, 0, 1}
                                                 : Plane(forward, p, 1));
}

// --- dynamic lights ---

void ShowLightRig::UploadDynamicLights() {
  using Shadow = ShowDynamicLight::ShadowType;
  using Type = ShowDynamicLight::LightType;
  const uint32_t mask = engine::IsAlive(ShowCamera) ? ShowCamera->cullingMask : 0xFFFFFFFFu;

  m_DynamicCandidates.clear();
  const auto& registered = ShowDynamicLight::Registered();
  if (engine::Application::isPlaying() && !registered.empty()) {
    for (ShowDynamicLight* light : registered)
      if (Usable(light) && light->transform()->IsChildOf(transform()))
        m_DynamicCandidates.push_back(light);
  } else {
    for (const auto& light : m_DynamicLights)
      if (Usable(light.get())) m_DynamicCandidates.push_back(light.get());
  }
  // Highest priority first; equal ones keep their order. An insertion sort in place:
  // std::stable_sort would take a scratch buffer every apply.
  for (auto it = m_DynamicCandidates.begin(); it != m_DynamicCandidates.end(); ++it) {
    auto at = std::upper_bound(m_DynamicCandidates.begin(), it, *it,
                               [](const ShowDynamicLight* a, const ShowDynamicLight* b) {
                                 return a->Priority > b->Priority;
                               });
    std::rotate(at, it, it + 1);
  }

  m_DynamicAll.clear();
  m_DynamicActive.clear();
  ShowDynamicLight* dominant = nullptr;
  for (ShowDynamicLight* light : m_DynamicCandidates)
    if (((mask >> light->sceneObject()->layer()) & 1u) &&
        Brightest(light->GetColoredLightBrightness()) != 0)
      m_DynamicAll.push_back(light);

  const auto baked = [](const ShowDynamicLight* l) {
    return l->mode == ShowDynamicLight::BakingMode::Baked || l->isBaked();
  };
  bool enableShadow = false;
  for (ShowDynamicLight* light : m_DynamicAll) {
    if (baked(light)) continue;
    if (light->shadow == Shadow::RealTime) {
      m_DynamicActive.push_back(light);
      enableShadow = true;
    }
    if (!dominant && light->IsDirectionalLike()) dominant = light;
  }
  for (ShowDynamicLight* light : m_DynamicAll)
    if (!baked(light) && light->shadow != Shadow::RealTime) m_DynamicActive.push_back(light);

  if (!m_DynamicActive.empty() && m_DynamicActive.front()->shadow == Shadow::RealTime)
    dominant = m_DynamicActive.front();
  const ShowPostPanel* panel = ShowPostPanel::Active();
  m_DynamicDominant = engine::RefOf(dominant);
  m_DynamicShadow = enableShadow && dominant && dominant->shadow == Shadow::RealTime &&
                    dominant->type != Type::Point && panel && panel->ShadowEnable;
  for (ShowDynamicLight* light : m_DynamicActive) light->ShadowSplitIndex = -1;
  if (m_DynamicShadow) dominant->ShadowSplitIndex = 0;

  int32_t visibility = 0;
  bool cookieDone = false;
  int characters = 0;
  const int n = std::min(static_cast<int>(m_DynamicActive.size()), k_MaxLights);
  for (int s = 0; s < k_MaxLights; ++s) {
    if (s >= n) {
      EmptySlot(s);
      continue;
    }
    ShowDynamicLight& light = *m_DynamicActive[s];
    SetDynamicLightData(light, s, enableShadow, visibility);
    if (!cookieDone) cookieDone = SetupDynamicCookie(light, s);
    if (light.lightLayerMask & k_CharacterSceneLightLayerMask) ++characters;
  }
  if (!cookieDone) NoCookie();
  // Without a character light the shaders must not light the character from slot 0.
  if (characters == 0) EmptySlot(0);

  Buffers& b = Arrays();
  int channels = 0;
  for (int s = 0; s < n; ++s) {
    if (b.shadow[s].w > 0 && channels < 3)
      b.shadow[s].z = static_cast<float>(channels++);
    else
      b.shadow[s].z = -1;
  }
  const int perPixel = std::min(characters, k_LightsPerPixel);
  PublishArrays(n, perPixel);
  Shader::SetGlobalInt(ID().visibility, visibility);

  if (DiagRequested) WriteDiag(m_DynamicCandidates.size(), mask, n, perPixel, cookieDone);
  m_DynamicCandidates.clear();
  m_DynamicAll.clear();
  m_DynamicActive.clear();
}

void ShowLightRig::SetDynamicLightData(ShowDynamicLight& light, int s, bool enableShadow,
                                       int32_t& visibility) {
  using Type = ShowDynamicLight::LightType;
  using Shadow = ShowDynamicLight::ShadowType;
  Buffers& b = Arrays();
  const engine::Transform& t = *light.transform();
  const Vector3 p = t.position();
  const Vector3 f = t.forward();
  const Color c = light.GetColoredLightBrightness();
  const float sf = light.scaleFactor();
  const float r = light.range * sf;
  const float w = light.shadow == Shadow::RealTime && light.ShadowSplitIndex != -1 && enableShadow
                      ? 1.0f
                      : 0.0f;
  b.position[s] = {p.x, p.y, p.z, 0};
  b.intensity[s] = {c.r, c.g, c.b, 0};
  b.direction[s] = {-f.x, -f.y, -f.z, 0};
  b.shadow[s] = {static_cast<float>(light.ShadowSplitIndex), EncodeLayers(light.lightLayerMask), -1,
                 w};
  if (light.shadow == Shadow::Visibility) visibility |= int32_t{1} << s;

  const float falloff = light.axialFalloff ? 1 / (r * r) : 0.0f;
  switch (light.type) {
    case Type::Directional:
    case Type::Rim:
      b.position[s].w = -1;
      b.direction[s].w = 1;
      return;
    case Type::Point:
      b.position[s].w = 1 / (r * r);
      b.direction[s] = {0, 0, 0, 1};
      return;
    case Type::Spot: {
      const float scale = 1 / std::max(std::cos(light.innerAngle * kDeg2Rad * 0.5f) -
                                           std::cos(light.spotAngle * kDeg2Rad * 0.5f),
                                       0.001f);
      b.position[s].w = falloff;
      b.intensity[s].w = scale;
      b.direction[s].w = -std::cos(light.spotAngle * kDeg2Rad * 0.5f) * scale;
      return;
    }
    case Type::SpotPlus: {
      const float q = -1 / std::max(light.outerRadius * sf - light.innerRadius * sf, 0.001f);
      b.position[s].w = falloff;
      b.intensity[s].w = q;
      b.direction[s].w = -(light.outerRadius * sf) * q;
      return;
    }
    case Type::Rectangle:
      break;
  }
  b.position[s] = b.intensity[s] = b.direction[s] = Vector4{0, 0, 0, 0};
  b.shadow[s] = kEmptyShadow;
}

bool ShowLightRig::SetupDynamicCookie(ShowDynamicLight& light, int slot) {
  using Type = ShowDynamicLight::LightType;
  if (light.lightCookieType != 0 || !engine::IsAlive(light.cookie)) return false;
  const engine::Transform& t = *light.transform();
  const Vector3 p = t.position();
  const Vector3 f = t.forward();
  float kind = 0, sx = 1, sy = 1;
  switch (light.type) {
    case Type::Point:
      kind = 2;
      break;
    case Type::Spot: {
      kind = 1;
      const float tangent = std::tan(light.spotAngle * kDeg2Rad * 0.5f);
      sx /= tangent;
      sy /= tangent;
      break;
    }
    case Type::SpotPlus: {
      kind = 1;
      const float radius = light.outerRadius * light.scaleFactor();
      sx /= radius;
      sy /= radius;
      break;
    }
    case Type::Directional:
    case Type::Rim:
    case Type::Rectangle:
      break;
  }
  Shader::SetGlobalTexture(ID().cookieTex, light.cookie);
  Shader::SetGlobalVector(ID().cookieST,
                          {0.5f / light.cookieSize.x, 0.5f / light.cookieSize.y,
                           Frac(light.cookieOffset.x + 0.5f), Frac(light.cookieOffset.y + 0.5f)});
  Shader::SetGlobalVector(ID().cookieInfo, {static_cast<float>(slot), kind,
                                            static_cast<float>(light.lightCookieType), 0});
  Shader::SetGlobalVector(ID().lightRight, Plane(t.right(), p, sx));
  Shader::SetGlobalVector(ID().lightUp, Plane(t.up(), p, sy));
  const bool planeless = light.type == Type::Directional || light.type == Type::SpotPlus;
  Shader::SetGlobalVector(ID().lightForward, planeless ? Vector4{0, 0, 0, 1} : Plane(f, p, 1));
  return true;
}

void ShowLightRig::WriteDiag(std::size_t found, uint32_t mask, int n, int characters,
                             bool cookieDone) {
  DiagRequested = false;
  std::string out = m_DiagHead;
  out += fmt::format(
      "UploadDynamicLights: found {}, mask+intensity passed {}, pending {}, slots count={}, "
      "characterCount={}, camera cullingMask=0x{:08X}, cookieDone={}\n",
      found, m_DynamicAll.size(), m_DynamicActive.size(), n, characters, mask,
      cookieDone ? "True" : "False");
  for (int s = 0; s < n; ++s) {
    const ShowDynamicLight& l = *m_DynamicActive[s];
    out += fmt::format(
        "  [{}] {} type={} mode={} isBaked={} layer={} mask={} bright={:.3f} shadow={}\n", s,
        l.name(), TypeName(l.type), BakingName(l.mode), l.isBaked() ? "True" : "False",
        l.sceneObject()->layer(), l.lightLayerMask, Brightest(l.GetColoredLightBrightness()),
        ShadowName(l.shadow));
  }
  const Buffers& b = Arrays();
  out += fmt::format("  buf[0] pos={} int={} sh={}\n", Format(b.position[0]),
                     Format(b.intensity[0]), Format(b.shadow[0]));
  out += fmt::format(
      "  after write GetGlobalFloat(g_TotalLightLayerNumOfLights)={}  "
      "GetGlobalFloat(g_LightLayerNumOfLightsPerPixel)={}\n",
      Shader::GetGlobalFloat(ID().total), Shader::GetGlobalFloat(ID().perPixel));
  s_LastUploadDiag = std::move(out);
}

}  // namespace krodu
