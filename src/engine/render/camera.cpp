/*
 * Keeps a list of the cameras on active objects and turns each camera's settings into view,
 * projection and screen mappings. The lookups filter that list by enabled state and order it on
 * demand, since the list itself has no useful order. Matrices come from the transform and fields
 * unless an override is set. Point projection goes through one cached ScreenProjection, rebuilt
 * when its key differs, so every input of the mapping must be part of that key or bump overrides_.
 */
#include "engine/render/camera.h"

#include <algorithm>

#include "engine/core/runtime.h"
#include "engine/core/scene_object.h"
#include "engine/core/screen.h"
#include "engine/core/transform.h"
#include "engine/render/device.h"
#include "engine/render/pipeline.h"

namespace engine {

KRODU_DEFINE_TYPE(Camera, "Engine.Camera", {.singleInstance = true})

RenderEvent<const Ref<Camera>&> Camera::onPreRender;

namespace {

// The cameras on active objects, enabled or not: they join as their object becomes active
// and leave as it stops being active or they are destroyed.
std::vector<Camera*>& Listed() {
  // Allocated once and never deleted, so a camera destroyed during static destruction can still
  // take itself off the list.
  static std::vector<Camera*>* cameras = new std::vector<Camera*>();
  return *cameras;
}

void Unlist(Camera* camera) {
  std::erase(Listed(), camera);
}

bool WalksBefore(const Camera* a, const Camera* b) {
  return Runtime::Get().WalksBefore(*a, *b);
}

}  // namespace

// The list holds raw pointers, so a camera must leave it before its memory goes.
Camera::~Camera() {
  Unlist(this);
}

void Camera::OnPlacementChanged() {
  // Leaving first keeps a camera listed at most once, however many times its placement changes. It
  // rejoins at the end, so list order is not scene order.
  Unlist(this);
  if (IsAlive(this) && sceneObject() && sceneObject()->activeInHierarchy())
    Listed().push_back(this);
}

void Camera::OnObjectDestroyed() {
  Unlist(this);
}

Ref<Camera> Camera::main() {
  const Camera* found = nullptr;
  // Scans the whole list instead of stopping at the first match, because only WalksBefore knows
  // which of several tagged cameras comes first in the scene.
  for (const Camera* camera : Listed())
    if (camera->enabled() && camera->sceneObject()->CompareTag("MainCamera") &&
        (!found || WalksBefore(camera, found)))
      found = camera;
  return RefOf(found);
}

std::vector<Ref<Camera>> Camera::allCameras() {
  std::vector<Ref<Camera>> out;
  GetAllCameras(out);
  return out;
}

void Camera::GetAllCameras(std::vector<Ref<Camera>>& out) {
  out.clear();
  for (Camera* camera : Listed())
    if (camera->enabled() && IsAlive(camera)) out.push_back(RefOf(camera));
  // By depth, then as the scene walk meets them; few cameras, so an insertion sort.
  for (std::size_t i = 1; i < out.size(); ++i)
    for (std::size_t k = i; k > 0; --k) {
      const Camera& a = *out[k - 1];
      const Camera& b = *out[k];
      if (b.depth < a.depth || (b.depth == a.depth && WalksBefore(&b, &a)))
        std::swap(out[k - 1], out[k]);
      else
        break;
    }
}

int Camera::allCamerasCount() {
  // Counts the built list, so the number follows the same filters as allCameras.
  return static_cast<int>(allCameras().size());
}

// Scales the viewport shares by the size of the target texture, or of the screen without one. On a
// 1920 by 1080 screen a rect of {0.5, 0, 0.5, 1} gives {960, 0, 960, 1080}.
Rect Camera::pixelRect() const {
  float w = targetTexture ? static_cast<float>(targetTexture->width())
                          : static_cast<float>(Screen::width());
  float h = targetTexture ? static_cast<float>(targetTexture->height())
                          : static_cast<float>(Screen::height());
  return Rect{rect.x * w, rect.y * h, rect.width * w, rect.height * h};
}

int Camera::pixelWidth() const {
  return ToWhole(pixelRect().width, Rounding::TowardZero, Device::TextureSides());
}

int Camera::pixelHeight() const {
  return ToWhole(pixelRect().height, Rounding::TowardZero, Device::TextureSides());
}

float Camera::aspect() const {
  if (aspectOverride_) return *aspectOverride_;
  Rect r = pixelRect();
  // A viewport without height would divide by zero, so it counts as square.
  return r.height > 0 ? r.width / r.height : 1.0f;
}

void Camera::set_aspect(float aspect) {
  aspectOverride_ = aspect;
  // The aspect is not in the projection key itself; the bump is what makes the cached mapping
  // rebuild.
  ++overrides_;
}

void Camera::ResetAspect() {
  aspectOverride_.reset();
  ++overrides_;
}

Matrix4x4 Camera::worldToCameraMatrix() const {
  if (worldToCameraOverride_) return *worldToCameraOverride_;
  const Transform& t = *transform();
  // The camera's own pose without scale, then z flipped so that view space looks down -z.
  Matrix4x4 cameraToWorld = Matrix4x4::TRS(t.position(), t.rotation(), Vector3::one());
  // The flip is applied after the inverse, so a point 10 units ahead of the camera gets a view z
  // of -10.
  return Matrix4x4::Scale({1, 1, -1}) * cameraToWorld.inverse();
}

void Camera::set_worldToCameraMatrix(const Matrix4x4& matrix) {
  worldToCameraOverride_ = matrix;
  ++overrides_;
}

void Camera::ResetWorldToCameraMatrix() {
  worldToCameraOverride_.reset();
  ++overrides_;
}

Matrix4x4 Camera::projectionMatrix() const {
  if (projectionOverride_) return *projectionOverride_;
  if (orthographic) {
    // orthographicSize is half the height: size 5 at aspect 1.6 gives w = 8, a box 16 wide and 10
    // high.
    float h = orthographicSize, w = orthographicSize * aspect();
    return Matrix4x4::Ortho(-w, w, -h, h, nearClipPlane, farClipPlane);
  }
  return Matrix4x4::Perspective(fieldOfView, aspect(), nearClipPlane, farClipPlane);
}

void Camera::set_projectionMatrix(const Matrix4x4& matrix) {
  projectionOverride_ = matrix;
  ++overrides_;
}

Matrix4x4 Camera::nonJitteredProjectionMatrix() const {
  return nonJittered_ ? *nonJittered_ : projectionMatrix();
}

void Camera::set_nonJitteredProjectionMatrix(const Matrix4x4& matrix) {
  // No bump of overrides_ here: the cached mapping is built from projectionMatrix and does not
  // contain this matrix.
  nonJittered_ = matrix;
}

void Camera::ResetProjectionMatrix() {
  projectionOverride_.reset();
  nonJittered_.reset();
  ++overrides_;
}

Matrix4x4 Camera::CalculateObliqueMatrix(const Vector4& clipPlane) const {
  // The near plane becomes the clip plane; the far plane is tilted to keep depth in
  // -1..1: q is the clip-space corner opposite the plane, and row 2 is chosen so that
  // q lands on the far plane.
  Matrix4x4 p = projectionMatrix();
  Vector4 q = p.inverse() * Vector4{mathf::Sign(clipPlane.x), mathf::Sign(clipPlane.y), 1, 1};
  // The scale makes the dot product of c and q equal 2. Row 3 times q is 1, so the new row 2 gives
  // 2 - 1 = 1, and depth over w is 1 at q. On the plane itself c gives 0, so depth is -w, the near
  // limit. The plane must not pass through q, as their dot product is the divisor.
  Vector4 c = clipPlane * (2.0f / Vector4::Dot(clipPlane, q));
  for (int col = 0; col < 4; ++col) p(2, col) = c[col] - p(3, col);
  return p;
}

ScreenProjection Camera::screenProjection() const {
  const Transform& t = *transform();
  ProjectionKey key{t.position(),  t.rotation(), pixelRect(),  fieldOfView, orthographicSize,
                    nearClipPlane, farClipPlane, orthographic, overrides_};
  // An empty key compares unequal, so the first call builds the mapping. Changes of the target's
  // size arrive through pixelRect, and overridden matrices through the counter.
  if (projectionKey_ != key) {
    projection_ = {worldToCameraMatrix(), projectionMatrix(), key.pixelRect};
    projectionKey_ = key;
  }
  return projection_;
}

Vector3 ScreenProjection::WorldToViewportPoint(const Vector3& position) const {
  Vector3 view = worldToCamera.MultiplyPoint(position);
  Vector4 clip = projection * Vector4{view.x, view.y, view.z, 1};
  // A w of 0 is replaced by 1 to avoid the division by zero. A clip x of 0 lands on 0.5, the
  // middle of the viewport.
  float w = clip.w == 0 ? 1.0f : clip.w;
  return {(clip.x / w + 1) * 0.5f, (clip.y / w + 1) * 0.5f, -view.z};
}

Vector3 ScreenProjection::WorldToScreenPoint(const Vector3& position) const {
  Vector3 v = WorldToViewportPoint(position);
  const Rect& r = pixelRect;
  return {r.x + v.x * r.width, r.y + v.y * r.height, v.z};
}

void ScreenProjection::WorldToScreenPoints(const Lanes4 (&world)[3], Lanes4 (&screen)[3]) const {
  const Lanes4 one = SplatLanes(1.0f);
  // MultiplyPoint: the division is left out where w is 0 or 1.
  const Matrix4x4& w = worldToCamera;
  const Lanes4 rw = RowTimesPoints(w, 3, world[0], world[1], world[2]);
  // Chosen lane by lane. Dividing by 1 leaves a value unchanged, so these lanes match the scalar
  // path that skips the division.
  const Lanes4 divisor = (rw == 0.0f) | (rw == 1.0f) ? one : rw;
  const Lanes4 vx = RowTimesPoints(w, 0, world[0], world[1], world[2]) / divisor;
  const Lanes4 vy = RowTimesPoints(w, 1, world[0], world[1], world[2]) / divisor;
  const Lanes4 vz = RowTimesPoints(w, 2, world[0], world[1], world[2]) / divisor;
  const Lanes4 cw = RowTimesPoints(projection, 3, vx, vy, vz);
  const Lanes4 clipW = cw == 0.0f ? one : cw;
  const Lanes4 x = (RowTimesPoints(projection, 0, vx, vy, vz) / clipW + 1.0f) * 0.5f;
  const Lanes4 y = (RowTimesPoints(projection, 1, vx, vy, vz) / clipW + 1.0f) * 0.5f;
  screen[0] = pixelRect.x + x * pixelRect.width;
  screen[1] = pixelRect.y + y * pixelRect.height;
  screen[2] = -vz;
}

Vector3 Camera::WorldToViewportPoint(const Vector3& position) const {
  return screenProjection().WorldToViewportPoint(position);
}

Vector3 Camera::WorldToScreenPoint(const Vector3& position) const {
  return screenProjection().WorldToScreenPoint(position);
}

void Camera::Render() {
  RenderPipeline::RenderCameraNow(RefOf(this));
}

void Camera::SetReplacementShader(const Ref<Shader>& shader, std::string_view replacementTag) {
  replacement_ = shader;
  // Copies the characters, so the caller's view need not outlive the call.
  replacementTag_.assign(replacementTag);
}

void Camera::ResetReplacementShader() {
  replacement_.reset();
  replacementTag_.clear();
}

}  // namespace engine
