#include "engine/render/camera.h"

#include "engine/core/runtime.h"
#include "engine/core/scene_object.h"
#include "engine/core/screen.h"
#include "engine/core/transform.h"

namespace engine {

KRODU_DEFINE_TYPE(Camera, "Engine.Camera", {.singleInstance = true})

Ref<Camera> Camera::main() {
  Ref<Camera> found;
  Runtime::Get().ForEachObject([&](SceneObject& object) {
    if (!object.activeInHierarchy() || !object.CompareTag("MainCamera")) return true;
    auto camera = object.GetComponent<Camera>();
    if (camera && camera->enabled()) {
      found = camera;
      return false;
    }
    return true;
  });
  return found;
}

Rect Camera::pixelRect() const {
  float w = targetTexture ? static_cast<float>(targetTexture->width()) : static_cast<float>(Screen::width());
  float h = targetTexture ? static_cast<float>(targetTexture->height()) : static_cast<float>(Screen::height());
  return Rect{rect.x * w, rect.y * h, rect.width * w, rect.height * h};
}

int Camera::pixelWidth() const {
  return static_cast<int>(pixelRect().width);
}

int Camera::pixelHeight() const {
  return static_cast<int>(pixelRect().height);
}

float Camera::aspect() const {
  Rect r = pixelRect();
  return r.height > 0 ? r.width / r.height : 1.0f;
}

Matrix4x4 Camera::worldToCameraMatrix() const {
  const Transform& t = *transform();
  // The camera's own pose without scale, then z flipped so that view space looks down -z.
  Matrix4x4 cameraToWorld = Matrix4x4::TRS(t.position(), t.rotation(), Vector3::one());
  return Matrix4x4::Scale({1, 1, -1}) * cameraToWorld.inverse();
}

Matrix4x4 Camera::projectionMatrix() const {
  if (orthographic) {
    float h = orthographicSize, w = orthographicSize * aspect();
    return Matrix4x4::Ortho(-w, w, -h, h, nearClipPlane, farClipPlane);
  }
  return Matrix4x4::Perspective(fieldOfView, aspect(), nearClipPlane, farClipPlane);
}

ScreenProjection Camera::screenProjection() const {
  const Transform& t = *transform();
  ProjectionKey key{t.position(),     t.rotation(),  pixelRect(),  fieldOfView,
                    orthographicSize, nearClipPlane, farClipPlane, orthographic};
  if (projectionKey_ != key) {
    projection_ = {worldToCameraMatrix(), projectionMatrix(), key.pixelRect};
    projectionKey_ = key;
  }
  return projection_;
}

Vector3 ScreenProjection::WorldToViewportPoint(const Vector3& position) const {
  Vector3 view = worldToCamera.MultiplyPoint(position);
  Vector4 clip = projection * Vector4{view.x, view.y, view.z, 1};
  float w = clip.w == 0 ? 1.0f : clip.w;
  return {(clip.x / w + 1) * 0.5f, (clip.y / w + 1) * 0.5f, -view.z};
}

Vector3 ScreenProjection::WorldToScreenPoint(const Vector3& position) const {
  Vector3 v = WorldToViewportPoint(position);
  const Rect& r = pixelRect;
  return {r.x + v.x * r.width, r.y + v.y * r.height, v.z};
}

Vector3 Camera::WorldToViewportPoint(const Vector3& position) const {
  return screenProjection().WorldToViewportPoint(position);
}

Vector3 Camera::WorldToScreenPoint(const Vector3& position) const {
  return screenProjection().WorldToScreenPoint(position);
}

}  // namespace engine
