/*
 * Works out where a UI rectangle lies and turns screen points into points on it. Sizes and
 * matrices are derived afresh on each call by walking up the parents, so a change to an anchor,
 * pivot or canvas shows at the next query. An active root canvas in a screen mode ends the walk,
 * since its size and matrix come from the screen or a camera. The hit tests build a ray, meet it
 * with the rectangle's plane, then compare in the rectangle's own space.
 */
#include "engine/ui/rect_transform.h"

#include "engine/core/scene_object.h"
#include "engine/core/screen.h"
#include "engine/core/transform.h"
#include "engine/render/camera.h"
#include "engine/ui/canvas.h"

namespace engine {

KRODU_DEFINE_TYPE(RectTransform, "Engine.RectTransform", {.singleInstance = true})

namespace {
// The root canvas that sizes and places this rectangle, when it is one in a screen mode.
const Canvas* ScreenCanvas(const RectTransform& rect) {
  auto* so = rect.sceneObject();
  if (!so) return nullptr;
  auto canvas = so->GetComponent<Canvas>();
  if (!canvas || !canvas->isActiveAndEnabled() || !canvas->isRootCanvas() ||
      canvas->renderMode == RenderMode::WorldSpace)
    return nullptr;
  return canvas.get();
}

Vector2 ScreenSize(const Canvas& canvas) {
  Camera* camera = canvas.eventCamera();
  if (camera)
    return {static_cast<float>(camera->pixelWidth()), static_cast<float>(camera->pixelHeight())};
  return {static_cast<float>(Screen::width()), static_cast<float>(Screen::height())};
}
}  // namespace

void RectTransform::set_offsetMin(const Vector2& value) {
  // The difference must be taken before sizeDelta changes, because offsetMin() reads it. With size
  // 100, pivot 0.5 and position 0, moving the minimum from -50 to -30 gives size 80 and position
  // 10, so the maximum stays at 50.
  Vector2 offset = value - offsetMin();
  sizeDelta -= offset;
  anchoredPosition += Vector2::Scale(offset, Vector2::one() - pivot);
}

void RectTransform::set_offsetMax(const Vector2& value) {
  Vector2 offset = value - offsetMax();
  sizeDelta += offset;
  anchoredPosition += Vector2::Scale(offset, pivot);
}

namespace {
// Recurses through rect(). With no parent, or a parent without a RectTransform, the result is
// empty, so the anchors add nothing and sizeDelta alone is the size.
Rect ParentRect(const Transform* t) {
  if (Transform* parent = t ? t->parent() : nullptr)
    if (auto rt = parent->sceneObject()->GetComponent<RectTransform>()) return rt->rect();
  return {};
}
}  // namespace

bool RectTransform::drivenByCanvas() const {
  return ScreenCanvas(*this) != nullptr;
}

Rect RectTransform::RectIn(const Rect& parentRect) const {
  // A parent 800 wide with anchors 0.25 and 0.75 gives 400, and a sizeDelta of 100 makes it 500.
  // With equal anchors the parent's size drops out.
  Vector2 size = Vector2::Scale(parentRect.size(), anchorMax - anchorMin) + sizeDelta;
  return Rect{-pivot.x * size.x, -pivot.y * size.y, size.x, size.y};
}

Matrix4x4 RectTransform::LocalMatrixIn(const Rect& parentRect) const {
  Transform* t = transform();
  Vector2 anchor = anchorMin + Vector2::Scale(anchorMax - anchorMin, pivot);
  // parentRect is measured from the parent's pivot, so starting at its minimum puts the result in
  // the space that the parent's matrix expects.
  Vector2 p = parentRect.min() + Vector2::Scale(parentRect.size(), anchor) + anchoredPosition;
  return Matrix4x4::TRS(t->localPosition() + Vector3{p.x, p.y, 0}, t->localRotation(),
                        t->localScale());
}

Rect RectTransform::rect() const {
  if (const Canvas* canvas = ScreenCanvas(*this)) {
    float scale = canvas->scaleFactor > 0 ? canvas->scaleFactor : 1;
    // Pixels become canvas units: 1920 pixels at scale 2 are 960 units. localToWorldMatrix()
    // multiplies by the same scale, so both must treat a scale of zero or less as 1.
    Vector2 size = ScreenSize(*canvas) / scale;
    return Rect{-pivot.x * size.x, -pivot.y * size.y, size.x, size.y};
  }
  return RectIn(ParentRect(transform()));
}

void RectTransform::SetSizeWithCurrentAnchors(Axis axis, float size) {
  int i = static_cast<int>(axis);
  Vector2 parentSize{};
  if (Transform* parent = transform() ? transform()->parent() : nullptr)
    if (auto rt = parent->sceneObject()->GetComponent<RectTransform>())
      parentSize = rt->rect().size();
  // Solves RectIn() for sizeDelta: for 300 units in a parent of 800 with anchors 0.25 and 0.75, it
  // is 300 - 400 = -100.
  sizeDelta[i] = size - parentSize[i] * (anchorMax[i] - anchorMin[i]);
}

Vector2 RectTransform::localPivotPosition() const {
  Rect parentRect = ParentRect(transform());
  // Same sum as in LocalMatrixIn(), but without the transform's own local position.
  Vector2 anchor = anchorMin + Vector2::Scale(anchorMax - anchorMin, pivot);
  return parentRect.min() + Vector2::Scale(parentRect.size(), anchor) + anchoredPosition;
}

Matrix4x4 RectTransform::ParentMatrix(const Transform* parent) {
  if (!parent) return Matrix4x4::identity();
  // A parent rectangle must supply its own matrix, as its plain transform knows nothing of the
  // anchored offset.
  if (auto rt = parent->sceneObject()->GetComponent<RectTransform>())
    return rt->localToWorldMatrix();
  return parent->localToWorldMatrix();
}

Matrix4x4 RectTransform::localToWorldMatrix() const {
  Transform* t = transform();
  if (!t) return Matrix4x4::identity();
  if (const Canvas* canvas = ScreenCanvas(*this)) {
    float scale = canvas->scaleFactor > 0 ? canvas->scaleFactor : 1;
    Camera* camera = canvas->eventCamera();
    if (!camera) {
      Vector2 screen = ScreenSize(*canvas);
      // Without a camera one world unit is one pixel, which is why ScreenPointToRay() can use the
      // screen point as a world position.
      return Matrix4x4::TRS({screen.x / 2, screen.y / 2, 0}, Quaternion::identity(),
                            {scale, scale, scale});
    }
    // A camera canvas fills its camera's view at the plane distance.
    Transform* ct = camera->transform();
    float d = canvas->planeDistance;
    // The height the camera sees at distance d; the field of view is in degrees and is halved for
    // the tangent. Dividing by the height in canvas units gives the world size of one unit, so the
    // canvas keeps filling the view when planeDistance changes.
    float worldHeight = camera->orthographic
                            ? 2 * camera->orthographicSize
                            : 2 * d * std::tan(camera->fieldOfView * 0.5f * mathf::kDeg2Rad);
    // The floor of 1 keeps a camera with no pixels from causing a division by zero.
    float pixels = std::max(1, camera->pixelHeight()) / scale;
    float s = worldHeight / pixels;
    return Matrix4x4::TRS(ct->position() + ct->forward() * d, ct->rotation(), {s, s, s});
  }
  // Applied right to left: first into the parent's rectangle space, then up to the world.
  // ParentRect() walks the ancestors again at each level, so deep trees cost more than one walk.
  return ParentMatrix(t->parent()) * LocalMatrixIn(ParentRect(t));
}

std::array<Vector3, 4> RectTransform::GetLocalCorners() const {
  Rect r = rect();
  return {Vector3{r.xMin(), r.yMin(), 0}, Vector3{r.xMin(), r.yMax(), 0},
          Vector3{r.xMax(), r.yMax(), 0}, Vector3{r.xMax(), r.yMin(), 0}};
}

std::array<Vector3, 4> RectTransform::GetWorldCorners() const {
  auto corners = GetLocalCorners();
  Matrix4x4 m = localToWorldMatrix();
  for (auto& c : corners) c = m.MultiplyPoint3x4(c);
  return corners;
}

void RectTransformUtility::ScreenPointToRay(Camera* camera, const Vector2& screenPoint,
                                            Vector3& origin, Vector3& direction) {
  if (!camera) {
    origin = {screenPoint.x, screenPoint.y, 0};
    direction = Vector3::forward();
    return;
  }
  ScreenProjection p = camera->screenProjection();
  Matrix4x4 inverse = (p.projection * p.worldToCamera).inverse();
  // Maps pixels to -1..1 across the camera's pixel rectangle: x 600 in a rectangle from 0 to 800
  // gives 0.5. An empty rectangle yields the centre.
  float nx =
      p.pixelRect.width > 0 ? (screenPoint.x - p.pixelRect.x) / p.pixelRect.width * 2 - 1 : 0;
  float ny =
      p.pixelRect.height > 0 ? (screenPoint.y - p.pixelRect.y) / p.pixelRect.height * 2 - 1 : 0;
  auto unproject = [&](float z) {
    Vector4 v = inverse * Vector4(nx, ny, z, 1);
    // A perspective projection needs the divide by w; a zero w leaves the point undivided.
    return v.w != 0 ? Vector3{v.x / v.w, v.y / v.w, v.z / v.w} : Vector3{v.x, v.y, v.z};
  };
  Vector3 nearPoint = unproject(-1), farPoint = unproject(1);
  // Orthographic rays are parallel, so each starts at its own point on the near plane, while
  // perspective rays share the camera's position.
  origin = camera->orthographic ? nearPoint : camera->transform()->position();
  direction = (farPoint - nearPoint).normalized();
}

bool RectTransformUtility::ScreenPointToWorldPointInRectangle(const RectTransform& rect,
                                                              const Vector2& screenPoint,
                                                              Camera* camera, Vector3& worldPoint) {
  worldPoint = {};
  Vector3 origin, direction;
  ScreenPointToRay(camera, screenPoint, origin, direction);
  Matrix4x4 m = rect.localToWorldMatrix();
  Vector3 planePoint = m.MultiplyPoint3x4({0, 0, 0});
  Vector3 normal = m.MultiplyVector(Vector3::back()).normalized();
  float along = Vector3::Dot(direction, normal);
  // A ray almost parallel to the plane would make the division below blow up. The normal's sign
  // doesn't matter, as it cancels between the two dot products.
  if (std::fabs(along) < 1e-8f) return false;
  float t = Vector3::Dot(planePoint - origin, normal) / along;
  // Seen through a camera the rectangle must lie in front of it; with no camera the
  // screen point stands for the whole line through it.
  if (camera && t < 0) return false;
  worldPoint = origin + direction * t;
  return true;
}

bool RectTransformUtility::ScreenPointToLocalPointInRectangle(const RectTransform& rect,
                                                              const Vector2& screenPoint,
                                                              Camera* camera, Vector2& localPoint) {
  localPoint = {};
  Vector3 world;
  if (!ScreenPointToWorldPointInRectangle(rect, screenPoint, camera, world)) return false;
  Vector3 local = rect.worldToLocalMatrix().MultiplyPoint3x4(world);
  // The point already lies on the rectangle's plane, so its local z is zero apart from rounding
  // and can be dropped.
  localPoint = {local.x, local.y};
  return true;
}

bool RectTransformUtility::RectangleContainsScreenPoint(const RectTransform& rect,
                                                        const Vector2& screenPoint, Camera* camera,
                                                        const Vector4& padding) {
  Vector2 local;
  if (!ScreenPointToLocalPointInRectangle(rect, screenPoint, camera, local)) return false;
  Rect r = rect.rect();
  // Testing in local space makes this hold for rotated and scaled rectangles too. Edges count as
  // inside, and negative padding enlarges the area.
  return local.x >= r.xMin() + padding.x && local.x <= r.xMax() - padding.z &&
         local.y >= r.yMin() + padding.y && local.y <= r.yMax() - padding.w;
}

Vector2 RectTransformUtility::WorldToScreenPoint(Camera* camera, const Vector3& worldPoint) {
  // Without a camera, world x and y are the screen point, the reverse of what ScreenPointToRay()
  // does.
  if (!camera) return {worldPoint.x, worldPoint.y};
  Vector3 p = camera->WorldToScreenPoint(worldPoint);
  return {p.x, p.y};
}

}  // namespace engine
