#include "render/features/grab_color.h"

#include <algorithm>

#include "engine/core/scene_object.h"
#include "engine/render/camera.h"
#include "engine/render/components.h"

namespace krodu {

using engine::Ref;

KRODU_DEFINE_TYPE(GrabColorCamera, "GrabColorCamera")
KRODU_DEFINE_TYPE(GrabPostProcessing, "GrabPostProcessing")
KRODU_DEFINE_TYPE(UpdateGrabTex, "UpdateGrabTex", {.executeInEditMode = true})

float ResolutionDivisor(ResolutionOption option) {
  switch (option) {
    case ResolutionOption::TwoThirds:
      return 1.5f;
    case ResolutionOption::OneHalf:
      return 2;
    case ResolutionOption::Full:
      return 1;
  }
  return 1.5f;
}

// --- GrabColorCamera ---

const engine::Ref<engine::RenderTexture>& GrabColorCamera::GrabImage(
    const engine::RenderTextureDescriptor& d) {
  if (grabImage_ && (grabImage_->width() != d.width || grabImage_->height() != d.height ||
                     grabImage_->format() != d.colorFormat))
    ReleaseImage();
  if (!grabImage_) {
    grabImage_ = std::make_shared<engine::RenderTexture>(d);
    grabImage_->set_name("GrabColorCamera_" + sceneObject()->name());
    grabImage_->set_hideFlags(engine::HideFlags::NotSavedAndHidden);
    grabImage_->filterMode = engine::FilterMode::Point;
    grabImage_->Create();
  }
  return grabImage_;
}

void GrabColorCamera::ReleaseImage() {
  if (!grabImage_) return;
  grabImage_->Release();
  engine::Object::DestroyImmediate(grabImage_);
  grabImage_ = nullptr;
}

void GrabColorCamera::OnDisable() {
  ReleaseImage();
}

void GrabColorCamera::OnDestroy() {
  ReleaseImage();
}

// --- GrabPostProcessing ---

GrabPostProcessing::GrabPostProcessing() {
  displayName = "Addition-post-processing/GrabPostProcessing";
  RegisterParameters(isGrab, GlobalResolution);
}

// --- UpdateGrabTex ---

namespace {

Ref<GrabPostProcessing> StackSetting() {
  engine::VolumeManager::instance().Register<GrabPostProcessing>();
  const auto& stack = engine::VolumeManager::instance().stack();
  return stack ? stack->GetComponent<GrabPostProcessing>() : nullptr;
}

}  // namespace

void UpdateGrabTex::OnEnable() {
  grabPostProcessing = StackSetting();
  auto renderer = sceneObject()->GetComponent<engine::Renderer>();
  material = engine::IsAlive(renderer) ? renderer->sharedMaterial() : nullptr;
}

void UpdateGrabTex::Update() {
  // A stack made before the setting's type was known gets it with its next blend.
  if (!grabPostProcessing) grabPostProcessing = StackSetting();
  if (grabPostProcessing)
    grabPostProcessing->Resolution =
        std::max(grabPostProcessing->GlobalResolution.value(), Custom_resoultion);
  if (!engine::IsAlive(material)) return;
  engine::Material& m = *material;
  ScriptDistort = m.GetInt("_SelectDistort");
  ScriptBlur = m.GetInt("_SelectBlur");
  ScriptRed = m.GetInt("_SelectRed");
  ScriptFlash = m.GetInt("_SelectFlash");
  // A switch that is on hands the value to the script driving the material; off, this
  // component drives it.
  auto sync = [&m](int on, float& field, const char* property) {
    if (on != 0)
      field = m.GetFloat(property);
    else
      m.SetFloat(property, field);
  };
  sync(ScriptDistort, DistortStrength, "_DistortStrength");
  sync(ScriptBlur, BlurStrength, "_BlurScale");
  sync(ScriptRed, RedStrength, "_RedBlueScale");
  if (ScriptFlash != 0) {
    ResverColor = m.GetInt("_ResverColor") == 1;
    ResverTex = m.GetInt("_ResverTex") == 1;
  } else {
    m.SetInt("_ResverColor", ResverColor ? 1 : 0);
    m.SetInt("_ResverTex", ResverTex ? 1 : 0);
  }
  sync(ScriptFlash, FlashScale, "_FlashScale");
  sync(ScriptFlash, FlashRange, "_FlashAdd");
}

void UpdateGrabTex::OnDestroy() {
  if (grabPostProcessing)
    grabPostProcessing->Resolution = grabPostProcessing->GlobalResolution.value();
}

}  // namespace krodu
