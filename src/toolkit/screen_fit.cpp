/*
 * Adapts cameras, backgrounds and UI planes to the actual screen, measured against the 1280 by 720
 * design resolution. Three independent behaviours do their work in Start; they share the design
 * constants, and the perspective calculations share one half-angle tangent. In CameraAutoFix every
 * camera access goes through a lazy lookup that throws when the object has none, and the depth
 * conversion builds on the view area calculation. UIShow3D takes a pooled texture in Start, routes
 * it from camera to material, and gives it back in OnDestroy.
 */
#include "toolkit/screen_fit.h"

#include <cmath>

#include <fmt/format.h>

#include "engine/core/error.h"
#include "engine/core/screen.h"
#include "engine/render/device.h"
#include "engine/ui/images.h"
#include "toolkit/scene_object_extend.h"

namespace krodu {

using engine::Vector3;

KRODU_DEFINE_TYPE(CameraAutoFix, "CameraAutoFix")
KRODU_DEFINE_TYPE(IgnoreParentScale, "IgnoreParentScale")
KRODU_DEFINE_TYPE(UIShow3D, "UIShow3D")

namespace {
// Half the field of view, as the tangent that scales a distance to a half-height.
float HalfViewTangent(float fieldOfView) {
  // The last factor turns degrees into radians; a field of view of 90 gives a tangent of 1.
  return std::tan(fieldOfView * 0.5f * 0.017453292f);
}
}  // namespace

float DesignResolution::AspectOf(int width, int height) {
  if (width <= 0 || height <= 0) return kAspect;
  return static_cast<float>(width) / static_cast<float>(height);
}

std::string CameraAutoFix::CamereArea::ToString() const {
  return fmt::format("(height:{};width:{})", height, width);
}

engine::Camera& CameraAutoFix::camera() {
  // The cached reference is looked up again once the camera is no longer alive.
  if (!engine::IsAlive(_camera)) _camera = sceneObject()->GetComponent<engine::Camera>();
  if (!engine::IsAlive(_camera))
    throw engine::Exception("CameraAutoFix: there is no camera on " + name());
  return *_camera;
}

void CameraAutoFix::Start() {
  bool portrait = engine::Device::caps().orientation == engine::ScreenOrientation::Portrait;
  _camera = nullptr;  // fetched again on every fit
  engine::Camera& cam = camera();
  float aspect = DesignResolution::AspectOf(engine::Screen::width(), engine::Screen::height());
  designHeight = DesignResolution::kHeight;
  designWidth = DesignResolution::kWidth;
  designAspect = DesignResolution::kAspect;

  if (cam.orthographic) {
    designOrthographicSize = 9.6f;
    if (!portrait) return;
    // Enlarges the size so that the visible width stays that of the design aspect: at aspect 1.6
    // the size becomes about 10.67, and 10.67 * 1.6 equals 9.6 * 1.7777778. AspectOf never returns
    // zero, so the division holds.
    if (aspect < designAspect)
      cam.orthographicSize = designAspect * designOrthographicSize / aspect;
    else if (aspect > designAspect)
      cam.orthographicSize = designOrthographicSize;
    return;
  }
  if (portrait && aspect < designAspect) cam.fieldOfView = (designAspect / aspect) * 57;
  if (!engine::IsAlive(background)) return;
  Vector3 s = background->localScale();
  float k = s.x * (aspect / designAspect);
  float grow = cam.fieldOfView / 57;
  // Both x and y come from the old x scale, so their ratio equals the screen aspect and the old y
  // is discarded. The field of view must already be set, since grow is 1 only at 57.
  background->set_localScale({k * grow, (k / aspect) * grow, s.z});
}

CameraAutoFix::CamereArea CameraAutoFix::GetCameraAreaWithDistance(float distance) {
  engine::Camera& cam = camera();
  float t = HalfViewTangent(cam.fieldOfView);
  return CamereArea{t * distance, cam.aspect() * t * distance};
}

Vector3 CameraAutoFix::ConvertWordPositionToCameraPosition(const Vector3& wordPosition,
                                                           float aimZ) {
  float cameraZ = camera().transform()->position().z;
  CamereArea from = GetCameraAreaWithDistance(wordPosition.z - cameraZ);
  CamereArea to = GetCameraAreaWithDistance(aimZ - cameraZ);
  // The tangent and aspect cancel out, leaving the ratio of the two depths. With the camera at z
  // -10, a point at z 0 and aimZ 10, x 3 becomes 6. Scaling is about world x 0 and y 0.
  float sx = to.width / from.width, sy = to.height / from.height;
  // A zero starting distance divides by zero, giving infinity or NaN.
  if (!std::isfinite(sx) || !std::isfinite(sy)) return wordPosition;
  return {wordPosition.x * sx, wordPosition.y * sy, wordPosition.z};
}

void IgnoreParentScale::Start() {
  int w = engine::Screen::width(), h = engine::Screen::height();
  if (w <= 0 || h <= 0) return;  // nothing to cover
  // The axis with the larger shortfall decides: 640 by 720 gives ratios 2 and 1, so the scale
  // doubles.
  float m = std::max(DesignResolution::kWidth / static_cast<float>(w),
                     DesignResolution::kHeight / static_cast<float>(h));
  engine::Transform* t = transform();
  t->set_localScale(t->localScale() * m);
}

void UIShow3D::Start() {
  // Stored in the member before the checks below can throw, so OnDestroy can still find it.
  shadowRT = engine::RenderTexture::GetTemporary(static_cast<int>(DesignResolution::kWidth),
                                                 static_cast<int>(DesignResolution::kHeight), 0,
                                                 engine::RenderTextureFormat::ARGB32);
  shadowRT->set_name(kTextureName);
  // Kept across frames on purpose: it goes back to the pool on destroy.
  engine::RenderTexturePool::DeclareHeld(shadowRT);
  auto cam = sceneObject()->GetComponent<engine::Camera>();
  if (!engine::IsAlive(cam)) throw engine::Exception("UIShow3D: there is no camera on " + name());
  cam->targetTexture = shadowRT;

  if (!engine::IsAlive(plane) || !engine::IsAlive(plane->GetComponent<engine::RawImage>()))
    throw engine::Exception("UIShow3D: the plane of " + name() + " has no raw image");
  // The picture goes on the raw image's material; one without a material gets its own,
  // so the shared default is left alone.
  auto raw = plane->GetComponent<engine::RawImage>();
  if (!engine::IsAlive(raw->material))
    raw->material = std::make_shared<engine::Material>(std::string(kPlaneShader));
  planeMaterial_ = raw->material;
  planeMaterial_->SetTexture(kTextureProperty, shadowRT);

  if (cam->orthographic || !adapter) return;
  float d = Vector3::Distance(cam->transform()->position(), plane->transform()->position());
  float t = HalfViewTangent(cam->fieldOfView);
  // Doubles the half extents to get the full view at the plane's distance: distance 10, field of
  // view 90 and aspect 2 give 40 by 20.
  SceneObjectExtend::SetContentSize(plane.get(), d * 2 * t * cam->aspect(), d * 2 * t);
}

void UIShow3D::OnDestroy() {
  // Skipped when Start never obtained a texture.
  if (engine::IsAlive(shadowRT)) engine::RenderTexture::ReleaseTemporary(shadowRT);
}

}  // namespace krodu
