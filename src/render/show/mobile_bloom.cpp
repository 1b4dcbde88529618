#include "render/show/mobile_bloom.h"

#include <algorithm>
#include <array>

#include "engine/core/screen.h"
#include "engine/render/graphics.h"
#include "engine/render/properties.h"

namespace krodu {

using engine::Graphics;
using engine::Ref;
using engine::RenderTexture;

KRODU_DEFINE_TYPE(UnlitMobileBloom, "UnlitMobileBloom", {.executeInEditMode = true})
KRODU_DEFINE_TYPE(MobileBloom, "MobileBloom", {.executeInEditMode = true})

namespace {

Ref<RenderTexture> Temporary(int width, int height, engine::RenderTextureFormat format) {
  auto t = RenderTexture::GetTemporary(width, height, 0, format);
  t->filterMode = engine::FilterMode::Bilinear;
  return t;
}

}  // namespace

// --- UnlitMobileBloom ---

bool UnlitMobileBloom::Supported() const {
  return engine::IsAlive(BloomShader) && BloomShader->isSupported;
}

bool UnlitMobileBloom::CheckResources() {
  if (!engine::IsAlive(BloomShader)) BloomShader = engine::Shader::Find(kShaderName);
  // A shader that is not there is as unusable as an unsupported one: no material is
  // made without one.
  if (!Supported()) {
    set_enabled(false);
    return false;
  }
  rtFormat = engine::RenderTextureFormat::Default;
  if (!engine::IsAlive(BloomMaterial)) {
    BloomMaterial = std::make_shared<engine::Material>(BloomShader);
    BloomMaterial->set_hideFlags(engine::HideFlags::NotSavedAndHidden);
  }
  return true;
}

void UnlitMobileBloom::Start() {
  CheckResources();
}

void UnlitMobileBloom::OnDisable() {
  if (BloomMaterial) engine::Object::DestroyImmediate(BloomMaterial);
  BloomMaterial.reset();
}

void UnlitMobileBloom::OnRenderImage(const Ref<RenderTexture>& source,
                                     const Ref<RenderTexture>& destination) {
  static const int kColorMix = engine::PropertyToID("_ColorMix");
  static const int kParameter = engine::PropertyToID("_Parameter");
  static const int kBloom = engine::PropertyToID("_Bloom");
  const bool ready = engine::IsAlive(BloomMaterial) || CheckResources();
  const int w = source->width() / 4;
  const int h = source->height() / 4;
  // Nothing to glow, or an image too small for the quarter-size pass: copied as it is.
  if (!ready || threshold == 0 || intensity == 0 || w < 1 || h < 1) {
    Graphics::Blit(source, destination);
    return;
  }
  BloomMaterial->SetColor(kColorMix, colorMix);
  BloomMaterial->SetVector(kParameter, {BlurSize * 1.5f, 0, intensity, 0.8f - threshold});
  auto t1 = Temporary(w, h, rtFormat);
  auto t2 = Temporary(w, h, rtFormat);
  Graphics::Blit(source, t1, BloomMaterial, 0);
  Graphics::Blit(t1, t2, BloomMaterial, 1);
  RenderTexture::ReleaseTemporary(t1);
  auto t3 = Temporary(w, h, rtFormat);
  Graphics::Blit(t2, t3, BloomMaterial, 2);
  BloomMaterial->SetTexture(kBloom, t3);
  Graphics::Blit(source, destination, BloomMaterial, 3);
  RenderTexture::ReleaseTemporary(t3);
  RenderTexture::ReleaseTemporary(t2);
}

// --- MobileBloom ---

int MobileBloom::BlurAmountID() {
  static const int id = engine::PropertyToID("_BlurAmount");
  return id;
}
int MobileBloom::BloomColorID() {
  static const int id = engine::PropertyToID("_BloomColor");
  return id;
}
int MobileBloom::BloomAmountID() {
  static const int id = engine::PropertyToID("_BloomAmount");
  return id;
}
int MobileBloom::ThresholdID() {
  static const int id = engine::PropertyToID("_Threshold");
  return id;
}
int MobileBloom::BloomTexID() {
  static const int id = engine::PropertyToID("_BloomTex");
  return id;
}

namespace {

// One pyramid: the screen divisor of each texture in order (the first from the source
// with pass 0, the rest each from the one before with pass 1); the last is the glow.
struct Pyramid {
  std::array<int, 5> divisors{};
  int count = 0;
};

Pyramid PyramidFor(int passes, float blurAmount) {
  if (passes == 1 || blurAmount == 0) return {{2}, 1};
  switch (passes) {
    case 2:
      return {{4, 2}, 2};
    case 3:
      return {{4, 8, 4}, 3};
    case 4:
      return {{4, 8, 16, 8}, 4};
    case 5:
      return {{4, 8, 16, 8, 4}, 5};
    default:
      return {};
  }
}

}  // namespace

void MobileBloom::OnRenderImage(const Ref<RenderTexture>& source,
                                const Ref<RenderTexture>& destination) {
  if (!engine::IsAlive(material)) {
    Graphics::Blit(source, destination);
    return;
  }
  const int width = engine::Screen::width();
  const int height = engine::Screen::height();
  const Pyramid pyramid = PyramidFor(NumberOfPasses, BlurAmount);
  int deepest = 1;
  for (int i = 0; i < pyramid.count; ++i) deepest = std::max(deepest, pyramid.divisors[i]);
  // A screen too small for the deepest step would ask for textures of no size.
  if (width / deepest < 1 || height / deepest < 1) {
    Graphics::Blit(source, destination);
    return;
  }
  material->SetFloat(BlurAmountID(), BlurAmount);
  material->SetColor(BloomColorID(), BloomColor);
  material->SetFloat(BloomAmountID(), BloomAmount);
  material->SetFloat(ThresholdID(), BloomThreshold);

  const auto format = source->format();
  std::array<Ref<RenderTexture>, 5> steps;
  Ref<engine::Texture> from = source;
  for (int i = 0; i < pyramid.count; ++i) {
    const int d = pyramid.divisors[i];
    steps[i] = RenderTexture::GetTemporary(width / d, height / d, 0, format);
    Graphics::Blit(from, steps[i], material, i == 0 ? 0 : 1);
    from = steps[i];
  }
  // The glow is the last step; the others go back to the pool before the composite.
  Ref<RenderTexture> glow = pyramid.count > 0 ? steps[pyramid.count - 1] : nullptr;
  for (int i = 0; i + 1 < pyramid.count; ++i) RenderTexture::ReleaseTemporary(steps[i]);
  material->SetTexture(BloomTexID(), glow);
  Graphics::Blit(source, destination, material, 2);
  if (glow) RenderTexture::ReleaseTemporary(glow);
}

}  // namespace krodu
