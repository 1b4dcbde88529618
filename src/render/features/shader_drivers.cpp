#include "render/features/shader_drivers.h"

#include "engine/core/application.h"
#include "engine/math/half.h"
#include "engine/render/camera.h"
#include "engine/render/components.h"
#include "engine/render/properties.h"
#include "engine/render/video_player.h"
#include "engine/ui/images.h"

namespace krodu {

using engine::Shader;

KRODU_DEFINE_TYPE(UpdateRotNum, "UpdateRotNum", {.executeInEditMode = true})
KRODU_DEFINE_TYPE(ToggleGray, "ToggleGray", {.executeInEditMode = true})
KRODU_DEFINE_TYPE(UIEffectShader, "UIEffectShader", {.executeInEditMode = true})
KRODU_DEFINE_TYPE(MobileFastShadow, "MobileFastShadow")
KRODU_DEFINE_TYPE(VideoPreview, "VideoPreview", {.required = {&engine::VideoPlayer::StaticType}})

// --- UpdateRotNum ---

void UpdateRotNum::Update() {
  static const int kReverseModel = engine::PropertyToID("_ReverseModel");
  Shader::SetGlobalInt(kReverseModel, 0);
}

// --- ToggleGray ---

void ToggleGray::Start() {
  gradient->mode = engine::GradientMode::Fixed;
  if (engine::IsAlive(gradientTexture)) return;
  gradientTexture = std::make_shared<engine::Texture2D>(kWidth, 1, engine::TextureFormat::RGBAHalf,
                                                        /*mipChain=*/false);
  gradientTexture->wrapMode = engine::TextureWrapMode::Clamp;
  gradientTexture->filterMode = engine::FilterMode::Bilinear;
}

engine::Color ToggleGray::Wanted(int i) const {
  const engine::Color c = gradient->Evaluate(static_cast<float>(i) / (kWidth - 1));
  auto half = [](float v) { return engine::HalfToFloat(engine::FloatToHalf(v)); };
  return {half(c.r), half(c.g), half(c.b), half(c.a)};
}

void ToggleGray::Update() {
  static const int kGradientTexture = engine::PropertyToID("_GradientTexture");
  if (engine::IsAlive(gradientTexture) && gradient) {
    for (int i = 0; i < kWidth; ++i) {
      const engine::Color have = gradientTexture->GetPixel(i, 0);
      const engine::Color want = Wanted(i);
      const float dr = have.r - want.r, dg = have.g - want.g, db = have.b - want.b,
                  da = have.a - want.a;
      if (dr * dr + dg * dg + db * db + da * da < 1e-10f) continue;
      for (int j = 0; j < kWidth; ++j) gradientTexture->SetPixel(j, 0, Wanted(j));
      gradientTexture->Apply();
      Shader::SetGlobalTexture(kGradientTexture, gradientTexture);
      break;
    }
  }
  if (isGray)
    Shader::EnableKeyword(k_Keyword);
  else
    Shader::DisableKeyword(k_Keyword);
}

void ToggleGray::OnEnable() {
  Shader::EnableKeyword(k_Keyword);
}

void ToggleGray::OnDisable() {
  Shader::DisableKeyword(k_Keyword);
}

void ToggleGray::OnDestroy() {
  if (engine::Application::isPlaying() && gradientTexture) engine::Object::Destroy(gradientTexture);
  gradientTexture.reset();
  Shader::DisableKeyword(k_Keyword);
}

// --- UIEffectShader ---

namespace {

constexpr const char* kFrenselSecond = "Morvek/FrenselSecond";
constexpr const char* kCustomTransparent = "Morvek/CustomTransparent";

struct EffectIds {
  int noiseDissovle = engine::PropertyToID("_NoiseDissovle");
  int openDistort = engine::PropertyToID("_OpenDistort");
  int mainTexST = engine::PropertyToID("_MainTex_ST");
  int maskMapST = engine::PropertyToID("_MaskMap_ST");
  int maskMap2ST = engine::PropertyToID("_MaskMap2_ST");
  int distortTexST = engine::PropertyToID("_DistortTex_ST");
  int distortMain = engine::PropertyToID("_DistortMain");
  int distortDissolve = engine::PropertyToID("_DistortDissolve");
  int noiseTexST = engine::PropertyToID("_NoiseTex_ST");
  int dissolve = engine::PropertyToID("_Dissolve");
  int edgeStrength = engine::PropertyToID("_EdgeStrength");
  int edgeWidth = engine::PropertyToID("_EdgeWidth");
};

const EffectIds& Ids() {
  static const EffectIds ids;
  return ids;
}

std::string_view ShaderName(const engine::Material& material) {
  const auto& shader = material.shader();
  return engine::IsAlive(shader) ? std::string_view(shader->name()) : std::string_view();
}

}  // namespace

bool UIEffectShader::HasNoiseDissolve() const {
  return material->GetInt(Ids().noiseDissovle) != 0;
}

bool UIEffectShader::HasMaskMap2() const {
  const auto name = ShaderName(*material);
  return name != kFrenselSecond && name != kCustomTransparent;
}

bool UIEffectShader::HasDistort() const {
  return ShaderName(*material) != kCustomTransparent && material->GetInt(Ids().openDistort) != 0;
}

void UIEffectShader::OnEnable() {
  auto image = sceneObject()->GetComponent<engine::Image>();
  material = image ? image->material : nullptr;
  if (!engine::IsAlive(material)) return;
  const auto& id = Ids();
  if (HasNoiseDissolve()) {
    NoiseTex_ST = material->GetVector(id.noiseTexST);
    Dissolve = material->GetFloat(id.dissolve);
    EdgeStrength = material->GetFloat(id.edgeStrength);
    EdgeWidth = material->GetFloat(id.edgeWidth);
  }
  MainTex_ST = material->GetVector(id.mainTexST);
  MaskMap_ST = material->GetVector(id.maskMapST);
  if (HasMaskMap2()) MaskMap2_ST = material->GetVector(id.maskMap2ST);
  if (HasDistort()) {
    DistortTex_ST = material->GetVector(id.distortTexST);
    DistortMain = material->GetFloat(id.distortMain);
    DistortDissolve = material->GetFloat(id.distortDissolve);
  }
}

void UIEffectShader::Update() {
  if (!engine::IsAlive(material)) return;
  const auto& id = Ids();
  material->SetVector(id.mainTexST, MainTex_ST);
  material->SetVector(id.maskMapST, MaskMap_ST);
  if (HasMaskMap2()) material->SetVector(id.maskMap2ST, MaskMap2_ST);
  if (HasDistort()) {
    material->SetVector(id.distortTexST, DistortTex_ST);
    material->SetFloat(id.distortMain, DistortMain);
    material->SetFloat(id.distortDissolve, DistortDissolve);
  }
  if (HasNoiseDissolve()) {
    material->SetVector(id.noiseTexST, NoiseTex_ST);
    material->SetFloat(id.dissolve, Dissolve);
    material->SetFloat(id.edgeStrength, EdgeStrength);
    material->SetFloat(id.edgeWidth, EdgeWidth);
  }
}

// --- MobileFastShadow ---

void MobileFastShadow::Awake() {
  static const int kShadow = engine::PropertyToID("_Shadow");
  auto camera = sceneObject()->GetComponent<engine::Camera>();
  if (!camera) return;
  camera->SetReplacementShader(replaceShader, "");
  shadowRT = std::make_shared<engine::RenderTexture>(kWidth, kHeight, 0,
                                                     engine::RenderTextureFormat::RInt);
  shadowRT->set_name("ShadowRT");
  camera->targetTexture = shadowRT;
  if (!engine::IsAlive(plane)) return;
  auto renderer = plane->GetComponent<engine::Renderer>();
  if (!renderer) return;
  if (auto m = renderer->material()) m->SetTexture(kShadow, shadowRT);
}

}  // namespace krodu
