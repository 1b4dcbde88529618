/*
 * Lays out UI rectangles, finds the canvases that govern them, builds graphics' meshes, and
 * answers pointer hits and named button presses. A rectangle's size and matrix are worked out on
 * demand through its parents, up to a screen canvas sized by the screen or a camera. Graphics join
 * a shared list when enabled; at late update a root canvas walks it and calls mesh(), which
 * rebuilds only what is dirty or stale. Pointer tests turn a screen point into a ray, then a world
 * point, then a local one. Version counters tell caches when to look again.
 */
#include "engine/ui/components.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "engine/core/runtime.h"
#include "engine/core/scene_object.h"
#include "engine/core/screen.h"
#include "engine/core/time.h"
#include "engine/core/transform.h"
#include "engine/math/whole.h"
#include "engine/render/camera.h"
#include "engine/render/sorting_layer.h"

namespace engine {

// Starts out null, so a reader must allow for no default font having been set.
Ref<SdfFontAsset> SdfTextSettings::defaultFontAsset;

namespace {
// Every graphic is drawn by a renderer of its own inside a rectangle.
TypeTraits GraphicTraits() {
  // The entries are addresses of the StaticType functions, not their results, so no type is looked
  // up while the traits are being built.
  return {.singleInstance = true,
          .required = {&RectTransform::StaticType, &CanvasRenderer::StaticType}};
}
// The kinds that act on their element's rectangle.
TypeTraits OnRectangle() {
  return {.singleInstance = true, .required = {&RectTransform::StaticType}};
}
}  // namespace

KRODU_DEFINE_TYPE(RectTransform, "Engine.RectTransform", {.singleInstance = true})
// Canvases rebuild their meshes after every other late update.
KRODU_DEFINE_TYPE(Canvas, "Engine.Canvas",
                  {.executionOrder = 30000,
                   .singleInstance = true,
                   .required = {&RectTransform::StaticType}})
KRODU_DEFINE_TYPE(CanvasRenderer, "Engine.CanvasRenderer", OnRectangle())
KRODU_DEFINE_TYPE(CanvasScaler, "Engine.CanvasScaler",
                  {.singleInstance = true, .required = {&Canvas::StaticType}})
KRODU_DEFINE_TYPE(CanvasGroup, "Engine.CanvasGroup", {.singleInstance = true})
KRODU_DEFINE_TYPE(EventSystem, "Engine.EventSystem", {.singleInstance = true})
KRODU_DEFINE_TYPE(StandaloneInputModule, "Engine.StandaloneInputModule",
                  {.singleInstance = true, .required = {&EventSystem::StaticType}})
KRODU_DEFINE_TYPE(EventTrigger, "Engine.EventTrigger")

KRODU_DEFINE_TYPE(Graphic, "Engine.Graphic")
KRODU_DEFINE_TYPE(Image, "Engine.Image", GraphicTraits())
KRODU_DEFINE_TYPE(RawImage, "Engine.RawImage", GraphicTraits())
KRODU_DEFINE_TYPE(Text, "Engine.Text", GraphicTraits())
KRODU_DEFINE_TYPE(SdfTextUI, "Engine.SdfTextUI", GraphicTraits())
KRODU_DEFINE_TYPE(SkeletalGraphic2D, "Engine.SkeletalGraphic2D", GraphicTraits())
KRODU_DEFINE_TYPE(ParticleInUI, "Engine.ParticleInUI", GraphicTraits())

KRODU_DEFINE_TYPE(Selectable, "Engine.Selectable")
KRODU_DEFINE_TYPE(Button, "Engine.Button", {.singleInstance = true})
KRODU_DEFINE_TYPE(Toggle, "Engine.Toggle", {.singleInstance = true})
KRODU_DEFINE_TYPE(Slider, "Engine.Slider", OnRectangle())
KRODU_DEFINE_TYPE(InputField, "Engine.InputField", {.singleInstance = true})
KRODU_DEFINE_TYPE(SdfTextInputField, "Engine.SdfTextInputField", OnRectangle())

KRODU_DEFINE_TYPE(Outline, "Engine.Outline")
KRODU_DEFINE_TYPE(Mask, "Engine.Mask", OnRectangle())
KRODU_DEFINE_TYPE(ScrollRect, "Engine.ScrollRect", OnRectangle())
KRODU_DEFINE_TYPE(ContentSizeFitter, "Engine.ContentSizeFitter", OnRectangle())
KRODU_DEFINE_TYPE(LayoutGroup, "Engine.LayoutGroup")
KRODU_DEFINE_TYPE(HorizontalLayoutGroup, "Engine.HorizontalLayoutGroup", OnRectangle())
KRODU_DEFINE_TYPE(VerticalLayoutGroup, "Engine.VerticalLayoutGroup", OnRectangle())
KRODU_DEFINE_TYPE(InAppWebView, "Engine.InAppWebView", OnRectangle())

}  // namespace engine

namespace engine {

// --- rectangles ---

namespace {
// The root canvas that sizes and places this rectangle, when it is one in a screen mode.
const Canvas* ScreenCanvas(const RectTransform& rect) {
  auto* so = rect.sceneObject();
  if (!so) return nullptr;
  auto canvas = so->GetComponent<Canvas>();
  // A nested, disabled or world-space canvas gives null, and its rectangle is then laid out from
  // its anchors like any other element's.
  if (!canvas || !canvas->isActiveAndEnabled() || !canvas->isRootCanvas() ||
      canvas->renderMode == RenderMode::WorldSpace)
    return nullptr;
  return canvas.get();
}

Vector2 ScreenSize(const Canvas& canvas) {
  Camera* camera = canvas.eventCamera();
  // eventCamera is null both for an overlay canvas and for a camera canvas without a live camera,
  // so both take the size of the screen.
  if (camera)
    return {static_cast<float>(camera->pixelWidth()), static_cast<float>(camera->pixelHeight())};
  return {static_cast<float>(Screen::width()), static_cast<float>(Screen::height())};
}
}  // namespace

// Moves the lower-left corner and leaves the upper-right one where it is. With pivot 0.5 and
// sizeDelta 100, raising the offset by 10 gives sizeDelta 90 and shifts anchoredPosition by 5: the
// far edge was 50 past the old position and is 45 past the new one, the same place.
void RectTransform::set_offsetMin(const Vector2& value) {
  Vector2 offset = value - offsetMin();
  sizeDelta -= offset;
  anchoredPosition += Vector2::Scale(offset, Vector2::one() - pivot);
}

// The mirror of set_offsetMin: the lower-left corner stays. At pivot 0.5 a change of 10 widens
// sizeDelta by 10 and moves the position by 5, so the near edge goes from -50 to 5 - 55 = -50.
void RectTransform::set_offsetMax(const Vector2& value) {
  Vector2 offset = value - offsetMax();
  sizeDelta += offset;
  anchoredPosition += Vector2::Scale(offset, pivot);
}

namespace {
// A parent without a RectTransform counts as having a default Rect; the search does not go on to
// grandparents.
Rect ParentRect(const Transform* t) {
  if (Transform* parent = t ? t->parent() : nullptr)
    if (auto rt = parent->sceneObject()->GetComponent<RectTransform>()) return rt->rect();
  return {};
}
}  // namespace

bool RectTransform::drivenByCanvas() const {
  return ScreenCanvas(*this) != nullptr;
}

// The anchors claim a share of the parent and sizeDelta adds to it. In a parent 800 wide, anchors
// 0.25 to 0.75 with sizeDelta 20 give 400 + 20 = 420. The result is relative to the pivot, so at
// pivot 0.5 it starts at x = -210.
Rect RectTransform::RectIn(const Rect& parentRect) const {
  Vector2 size = Vector2::Scale(parentRect.size(), anchorMax - anchorMin) + sizeDelta;
  return Rect{-pivot.x * size.x, -pivot.y * size.y, size.x, size.y};
}

// Needs a transform, which is used without a null check.
Matrix4x4 RectTransform::LocalMatrixIn(const Rect& parentRect) const {
  Transform* t = transform();
  // The pivot picks the reference point between the two anchors: anchors 0.25 and 0.75 give 0.25
  // at pivot 0 and 0.5 at pivot 0.5. In a parent running from -400 to 400 those points are x =
  // -200 and x = 0, and anchoredPosition is added to them.
  Vector2 anchor = anchorMin + Vector2::Scale(anchorMax - anchorMin, pivot);
  Vector2 p = parentRect.min() + Vector2::Scale(parentRect.size(), anchor) + anchoredPosition;
  // The transform's own localPosition is added to the anchored place, so moving the transform
  // shifts the element without touching its anchors.
  return Matrix4x4::TRS(t->localPosition() + Vector3{p.x, p.y, 0}, t->localRotation(),
                        t->localScale());
}

Rect RectTransform::rect() const {
  if (const Canvas* canvas = ScreenCanvas(*this)) {
    // scaleFactor is pixels per canvas unit: 1600 pixels at scale 2 make a canvas 800 units wide.
    // Zero or a negative scale is taken as 1, which also keeps the division valid.
    // localToWorldMatrix applies the same rule, and the two must agree or the canvas no longer
    // matches its screen.
    float scale = canvas->scaleFactor > 0 ? canvas->scaleFactor : 1;
    Vector2 size = ScreenSize(*canvas) / scale;
    return Rect{-pivot.x * size.x, -pivot.y * size.y, size.x, size.y};
  }
  // ParentRect calls rect() on the parent, so this recurses upwards until a screen canvas or a
  // parent without a RectTransform ends it.
  return RectIn(ParentRect(transform()));
}

void RectTransform::SetSizeWithCurrentAnchors(Axis axis, float size) {
  // The axis value doubles as the index into the vectors' components.
  int i = static_cast<int>(axis);
  Vector2 parentSize{};
  if (Transform* parent = transform() ? transform()->parent() : nullptr)
    if (auto rt = parent->sceneObject()->GetComponent<RectTransform>())
      parentSize = rt->rect().size();
  // RectIn solved for sizeDelta. With a parent 800 wide, anchors 0 to 1 and a wanted size of 600,
  // sizeDelta becomes -200, and RectIn then yields 800 - 200 = 600. A later change of the parent's
  // size changes the result again unless the anchors coincide.
  sizeDelta[i] = size - parentSize[i] * (anchorMax[i] - anchorMin[i]);
}

Vector2 RectTransform::localPivotPosition() const {
  Rect parentRect = ParentRect(transform());
  Vector2 anchor = anchorMin + Vector2::Scale(anchorMax - anchorMin, pivot);
  // The same anchor arithmetic as LocalMatrixIn, but without the transform's localPosition.
  return parentRect.min() + Vector2::Scale(parentRect.size(), anchor) + anchoredPosition;
}

Matrix4x4 RectTransform::ParentMatrix(const Transform* parent) {
  if (!parent) return Matrix4x4::identity();
  // A rectangle's place depends on its anchors, which the plain Transform matrix does not include,
  // so a parent with a RectTransform must be asked for that one's matrix.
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
      // Without a camera one world unit is one pixel: the canvas origin sits at the middle of the
      // screen and the scale turns canvas units into pixels. ScreenPointToRay and
      // WorldToScreenPoint rely on this when they are given no camera.
      return Matrix4x4::TRS({screen.x / 2, screen.y / 2, 0}, Quaternion::identity(),
                            {scale, scale, scale});
    }
    // A camera canvas fills its camera's view at the plane distance.
    Transform* ct = camera->transform();
    float d = canvas->planeDistance;
    // An orthographic view has the same height at any distance; a perspective one grows with the
    // distance, so planeDistance matters to the size there.
    float worldHeight = camera->orthographic
                            ? 2 * camera->orthographicSize
                            : 2 * d * std::tan(camera->fieldOfView * 0.5f * mathf::kDeg2Rad);
    float pixels = std::max(1, camera->pixelHeight()) / scale;
    // World units per canvas unit. With orthographicSize 5, a view 1000 pixels high and scale 2,
    // the height is 10 world units over 500 canvas units, so s is 0.02. The max with 1 above keeps
    // a view of no height from dividing by zero.
    float s = worldHeight / pixels;
    return Matrix4x4::TRS(ct->position() + ct->forward() * d, ct->rotation(), {s, s, s});
  }
  return ParentMatrix(t->parent()) * LocalMatrixIn(ParentRect(t));
}

std::array<Vector3, 4> RectTransform::GetLocalCorners() const {
  // Order: lower left, upper left, upper right, lower right. GetWorldCorners keeps it.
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
    // Canvas units without a camera are already pixels, so the screen point is itself a world
    // position and the ray runs straight along z.
    origin = {screenPoint.x, screenPoint.y, 0};
    direction = Vector3::forward();
    return;
  }
  ScreenProjection p = camera->screenProjection();
  Matrix4x4 inverse = (p.projection * p.worldToCamera).inverse();
  // Maps the pixel into -1..1 across the camera's rectangle: 600 in a rectangle from 0 with width
  // 800 gives 0.5. An empty rectangle gives 0, its centre, instead of dividing by zero.
  float nx =
      p.pixelRect.width > 0 ? (screenPoint.x - p.pixelRect.x) / p.pixelRect.width * 2 - 1 : 0;
  float ny =
      p.pixelRect.height > 0 ? (screenPoint.y - p.pixelRect.y) / p.pixelRect.height * 2 - 1 : 0;
  auto unproject = [&](float z) {
    Vector4 v = inverse * Vector4(nx, ny, z, 1);
    // The inverse projection leaves a homogeneous point, and dividing by w brings it back to world
    // space.
    return v.w != 0 ? Vector3{v.x / v.w, v.y / v.w, v.z / v.w} : Vector3{v.x, v.y, v.z};
  };
  Vector3 nearPoint = unproject(-1), farPoint = unproject(1);
  // Orthographic rays are parallel, so each needs its own start on the near plane; perspective
  // rays all start at the camera.
  origin = camera->orthographic ? nearPoint : camera->transform()->position();
  direction = (farPoint - nearPoint).normalized();
}

bool RectTransformUtility::ScreenPointToWorldPointInRectangle(const RectTransform& rect,
                                                              const Vector2& screenPoint,
                                                              Camera* camera, Vector3& worldPoint) {
  // Cleared first, so a caller that ignores a false result reads zero, not an old value.
  worldPoint = {};
  Vector3 origin, direction;
  ScreenPointToRay(camera, screenPoint, origin, direction);
  Matrix4x4 m = rect.localToWorldMatrix();
  Vector3 planePoint = m.MultiplyPoint3x4({0, 0, 0});
  Vector3 normal = m.MultiplyVector(Vector3::back()).normalized();
  float along = Vector3::Dot(direction, normal);
  // A ray parallel to the rectangle's plane never meets it, and the division below would blow up.
  if (std::fabs(along) < 1e-8f) return false;
  // Distance along the ray to the plane through the pivot. The normal appears above and below the
  // line, so which way it faces does not change t.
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
  // The world point lies on the rectangle's plane, so its local z carries nothing and is dropped.
  Vector3 local = rect.worldToLocalMatrix().MultiplyPoint3x4(world);
  localPoint = {local.x, local.y};
  return true;
}

bool RectTransformUtility::RectangleContainsScreenPoint(const RectTransform& rect,
                                                        const Vector2& screenPoint, Camera* camera,
                                                        const Vector4& padding) {
  Vector2 local;
  if (!ScreenPointToLocalPointInRectangle(rect, screenPoint, camera, local)) return false;
  Rect r = rect.rect();
  // Padding is left, bottom, right, top in x, y, z, w. Positive values shrink the area and
  // negative ones grow it: a rectangle from -50 to 50 with padding.x 10 is hit from -40 on. Points
  // on the edge count as inside.
  return local.x >= r.xMin() + padding.x && local.x <= r.xMax() - padding.z &&
         local.y >= r.yMin() + padding.y && local.y <= r.yMax() - padding.w;
}

Vector2 RectTransformUtility::WorldToScreenPoint(Camera* camera, const Vector3& worldPoint) {
  if (!camera) return {worldPoint.x, worldPoint.y};
  Vector3 p = camera->WorldToScreenPoint(worldPoint);
  return {p.x, p.y};
}

// --- canvases ---

namespace {
// Moves on whenever a canvas is enabled or disabled; Graphic::canvas() compares it with the value
// seen at its last lookup.
uint64_t canvasGeneration = 1;
}

std::string Canvas::sortingLayerName() const {
  return SortingLayer::IDToName(sortingLayerID);
}

void Canvas::set_sortingLayerName(std::string_view name) {
  sortingLayerID = SortingLayer::NameToID(name);
}

Canvas* Canvas::Of(const SceneObject* object) {
  for (Transform* t = object ? object->transform() : nullptr; t; t = t->parent())
    if (auto c = t->sceneObject()->GetComponent<Canvas>(); c && c->isActiveAndEnabled())
      return c.get();
  return nullptr;
}

Canvas* Canvas::rootCanvas() const {
  Canvas* root = const_cast<Canvas*>(this);
  Transform* t = transform();
  // The loop does not stop at the first hit: each enabled canvas further up replaces the one
  // before.
  for (t = t ? t->parent() : nullptr; t; t = t->parent())
    if (auto c = t->sceneObject()->GetComponent<Canvas>(); c && c->isActiveAndEnabled())
      root = c.get();
  return root;
}

const Canvas* Canvas::sortingCanvas() const {
  const Canvas* c = this;
  while (!c->overrideSorting) {
    // Of includes the object it is given, so the search has to begin at the parent to make
    // progress.
    Transform* parent = c->transform() ? c->transform()->parent() : nullptr;
    Canvas* above = parent ? Of(parent->sceneObject()) : nullptr;
    if (!above) break;
    c = above;
  }
  return c;
}

Camera* Canvas::eventCamera() const {
  const Canvas* root = rootCanvas();
  if (root->renderMode == RenderMode::ScreenSpaceOverlay) return nullptr;
  if (root->renderMode == RenderMode::ScreenSpaceCamera && !IsAlive(root->worldCamera))
    return nullptr;
  return IsAlive(root->worldCamera) ? root->worldCamera.get() : Camera::main().get();
}

uint64_t Canvas::generation() {
  return canvasGeneration;
}

void Canvas::OnEnable() {
  ++canvasGeneration;
}

void Canvas::OnDisable() {
  ++canvasGeneration;
}

namespace {
// Calls `visit` for each graphic registered as the walk starts, from a list kept across
// frames (a walk started inside another takes the next), so that a steady frame does not
// allocate.
template <class F>
void ForEachGraphic(F&& visit) {
  static std::deque<std::vector<Graphic*>> lists;
  static std::size_t depth = 0;
  if (lists.size() <= depth) lists.emplace_back();
  // The depth goes up before any visit, so a walk begun by a visitor gets a list of its own. Leave
  // lowers it again even when a visitor throws.
  std::vector<Graphic*>& list = lists[depth++];
  list.assign(Graphic::registered().begin(), Graphic::registered().end());
  struct Leave {
    std::vector<Graphic*>& list;
    ~Leave() {
      list.clear();
      --depth;
    }
  } leave{list};
  for (Graphic* g : list) visit(*g);
}
}  // namespace

void Canvas::LateUpdate() {
  if (!isRootCanvas()) return;
  ForEachGraphic([&](Graphic& g) {
    // Asking for the mesh is what rebuilds it; the returned mesh is not needed here.
    if (g.canvas() && g.canvas()->rootCanvas() == this) g.mesh();
  });
}

void Canvas::ForceUpdateCanvases() {
  ForEachGraphic([](Graphic& g) { g.mesh(); });
}

namespace {
template <class Test>
bool GroupsAllow(const SceneObject* object, Test test) {
  for (Transform* t = object ? object->transform() : nullptr; t; t = t->parent()) {
    auto g = t->sceneObject()->GetComponent<CanvasGroup>();
    if (!g || !g->isActiveAndEnabled()) continue;
    if (!test(*g)) return false;
    // Reached only after this group has passed its own test; with no group refusing, or no object
    // at all, the answer is yes.
    if (g->ignoreParentGroups) break;
  }
  return true;
}
}  // namespace

bool CanvasGroup::AllowsRaycasts(const SceneObject* object) {
  return GroupsAllow(object, [](const CanvasGroup& g) { return g.blocksRaycasts; });
}

bool CanvasGroup::AllowsInteraction(const SceneObject* object) {
  return GroupsAllow(object, [](const CanvasGroup& g) { return g.interactable; });
}

// --- graphics ---

void VertexHelper::AddUIVertexQuad(const UIVertex* quad) {
  // Indices count from the vertices already present, so quads can be appended one after another.
  // The second triangle returns to the first vertex, sharing the diagonal; `quad` must point to
  // four vertices in order around the edge.
  int start = currentVertCount();
  for (int i = 0; i < 4; ++i) AddVert(quad[i]);
  AddTriangle(start, start + 1, start + 2);
  AddTriangle(start + 2, start + 3, start);
}

namespace {
uint64_t registryVersion = 1;

std::vector<Graphic*>& GraphicList() {
  static std::vector<Graphic*>* list = [] {
    Runtime::AddResetHook([] {
      GraphicList().clear();
      ++registryVersion;
    });
    // Allocated once and never deleted, so the list still exists for a graphic that unregisters
    // while the program's statics are being destroyed.
    return new std::vector<Graphic*>();
  }();
  return *list;
}
}  // namespace

const std::vector<Graphic*>& Graphic::registered() {
  return GraphicList();
}

uint64_t Graphic::paddingVersion_ = 1;

void Graphic::set_raycastPadding(const Vector4& padding) {
  raycastPadding_ = padding;
  // Bumped on each call, even when the padding is unchanged.
  ++paddingVersion_;
}

uint64_t Graphic::registryVersion() {
  // The qualified name is needed because inside Graphic the plain one means this method.
  return ::engine::registryVersion;
}

void Graphic::OnEnable() {
  // Keeps a graphic from being listed twice, which would make each walk visit it twice.
  if (!registered_) {
    GraphicList().push_back(this);
    ++::engine::registryVersion;
  }
  registered_ = true;
  SetVerticesDirty();
}

void Graphic::Unregister() {
  // Both OnDisable and OnDestroy come here, and whichever is second finds nothing left to do.
  if (!registered_) return;
  std::erase(GraphicList(), this);
  ++::engine::registryVersion;
  registered_ = false;
}

void Graphic::OnDisable() {
  Unregister();
}

void Graphic::OnDestroy() {
  Unregister();
}

RectTransform* Graphic::rectTransform() const {
  // The remembered rectangle is looked up again once it is dead or belongs to another object.
  if (!IsAlive(rect_) || rect_->sceneObject() != sceneObject())
    rect_ = sceneObject() ? sceneObject()->GetComponent<RectTransform>() : nullptr;
  return rect_.get();
}

Canvas* Graphic::canvas() const {
  // The walk up the parents is repeated only after the generation has moved; a null result is
  // remembered as well.
  if (canvasGeneration_ != Canvas::generation()) {
    canvas_ = Canvas::Of(sceneObject());
    canvasGeneration_ = Canvas::generation();
  }
  return canvas_;
}

bool Graphic::Raycast(const Vector2& screenPoint, Camera* eventCamera) const {
  // Once a group ignores its parents, groups met after it are skipped, but raycast filters further
  // up are still asked.
  bool groupsCount = true;
  for (Transform* t = transform(); t; t = t->parent()) {
    bool last = false;
    SceneObject* so = t->sceneObject();
    // By index and holding each: a filter may add or remove components.
    for (std::size_t i = 0; i < so->components().size(); ++i) {
      Ref<Component> c = so->components()[i];
      if (!IsAlive(c)) continue;
      auto* behaviour = dynamic_cast<Behaviour*>(c.get());
      if (!behaviour || !behaviour->isActiveAndEnabled()) continue;
      if (auto* filter = dynamic_cast<ICanvasRaycastFilter*>(behaviour))
        if (!filter->IsRaycastLocationValid(screenPoint, eventCamera)) return false;
      if (c->GetType().IsA(Canvas::StaticType())) {
        // Only marked here: the remaining components of this object still get their say before the
        // walk ends below it.
        if (static_cast<Canvas*>(behaviour)->overrideSorting) last = true;
      } else if (c->GetType().IsA(CanvasGroup::StaticType()) && groupsCount) {
        auto* group = static_cast<CanvasGroup*>(behaviour);
        if (!group->blocksRaycasts) return false;
        if (group->ignoreParentGroups) groupsCount = false;
      }
    }
    if (last) break;
  }
  return true;
}

const VertexHelper& Graphic::mesh() {
  if (dirty_ || meshStale()) Rebuild();
  return mesh_;
}

void Graphic::Rebuild() {
  // Cleared first because OnPopulateMesh appends; an override that returns early thus leaves an
  // empty mesh, not the old one.
  mesh_.Clear();
  OnPopulateMesh(mesh_);
  dirty_ = false;
}

void Graphic::OnPopulateMesh(VertexHelper& vh) {
  RectTransform* rt = rectTransform();
  if (!rt) return;
  Rect r = rt->rect();
  // Corners run from the upper left to the upper right, lower right and lower left, with v = 1 at
  // the top.
  UIVertex quad[4] = {{{r.xMin(), r.yMax(), 0}, color, {0, 1}},
                      {{r.xMax(), r.yMax(), 0}, color, {1, 1}},
                      {{r.xMax(), r.yMin(), 0}, color, {1, 0}},
                      {{r.xMin(), r.yMin(), 0}, color, {0, 0}}};
  vh.AddUIVertexQuad(quad);
}

void Image::SetNativeSize() {
  RectTransform* rt = rectTransform();
  if (!sprite || !rt) return;
  Canvas* c = canvas();
  float reference = c ? c->referencePixelsPerUnit : 100;
  // Sprite pixels per canvas unit: a sprite at 200 pixels per unit on a canvas with reference 100
  // gives 2, so 200 pixels become 100 units.
  float perUnit = sprite->pixelsPerUnit() > 0 ? sprite->pixelsPerUnit() / reference : 1;
  // With both anchors at one point the parent contributes no size, and sizeDelta is the whole
  // size.
  rt->anchorMax = rt->anchorMin;
  rt->sizeDelta = sprite->rect().size() / perUnit;
  SetVerticesDirty();
}

bool Image::Raycast(const Vector2& screenPoint, Camera* eventCamera) const {
  if (alphaHitTestMinimumThreshold > 0 && sprite) {
    auto texture = std::dynamic_pointer_cast<Texture2D>(sprite->texture());
    RectTransform* rt = rectTransform();
    if (texture && rt) {
      Vector2 local;
      RectTransformUtility::ScreenPointToLocalPointInRectangle(*rt, screenPoint, eventCamera,
                                                               local);
      Rect r = rt->rect();
      Rect s = sprite->rect();
      Vector2 uv = Rect::PointToNormalized(r, local);
      // Takes the point from the element's rectangle to a texel of the sprite's part of the
      // texture: a part starting at 32 and 64 wide, hit at 0.5, gives texel 64. Both limits, -1
      // and the texture's width, are themselves outside, so the test below rejects them.
      const int x = ToWhole(s.x + uv.x * s.width, Rounding::Down, {-1, texture->width()});
      const int y = ToWhole(s.y + uv.y * s.height, Rounding::Down, {-1, texture->height()});
      // Outside the texture nothing is opaque (nor at a NaN point, taken as -1).
      if (x < 0 || y < 0 || x >= texture->width() || y >= texture->height()) return false;
      if (texture->GetPixel(x, y).a < alphaHitTestMinimumThreshold) return false;
    }
  }
  // The alpha test can only refuse a hit; filters and groups must still agree.
  return Graphic::Raycast(screenPoint, eventCamera);
}

void RawImage::OnPopulateMesh(VertexHelper& vh) {
  RectTransform* rt = rectTransform();
  if (!rt) return;
  Rect r = rt->rect();
  const Rect& uv = uvRect;
  UIVertex quad[4] = {{{r.xMin(), r.yMax(), 0}, color, {uv.xMin(), uv.yMax()}},
                      {{r.xMax(), r.yMax(), 0}, color, {uv.xMax(), uv.yMax()}},
                      {{r.xMax(), r.yMin(), 0}, color, {uv.xMax(), uv.yMin()}},
                      {{r.xMin(), r.yMin(), 0}, color, {uv.xMin(), uv.yMin()}}};
  vh.AddUIVertexQuad(quad);
}

TextGenerationSettings Text::GetGenerationSettings(const Vector2& extents) const {
  // meshStale compares these settings with those of the last build, so a new property that affects
  // the text has to be copied here for a change to it to trigger a rebuild.
  TextGenerationSettings s;
  s.fontFamily = IsAlive(font) ? font->name() : std::string();
  s.fontSize = fontSize;
  s.fontStyle = fontStyle;
  s.lineSpacing = lineSpacing;
  s.richText = supportRichText;
  s.color = color;
  s.textAnchor = alignment;
  s.horizontalOverflow = horizontalOverflow;
  s.verticalOverflow = verticalOverflow;
  s.generationExtents = extents;
  RectTransform* rt = rectTransform();
  s.pivot = rt ? rt->pivot : Vector2{0.5f, 0.5f};
  Canvas* c = canvas();
  // Taken from the root, so a nested canvas's own scaleFactor has no effect on the text.
  s.scaleFactor = c ? c->rootCanvas()->scaleFactor : 1;
  return s;
}

void Text::OnPopulateMesh(VertexHelper& vh) {
  RectTransform* rt = rectTransform();
  // What is built is recorded so that meshStale can notice later edits to the public fields, which
  // do not mark the mesh dirty themselves.
  builtText_ = text;
  builtSettings_ = GetGenerationSettings(rt ? rt->rect().size() : Vector2{});
  generator_.Populate(builtText_, builtSettings_);
  const auto& verts = generator_.verts();
  // Four vertices make a quad and an incomplete last group is left out: 10 vertices give quads at
  // 0 and 4. Writing i + 3 avoids subtracting from an unsigned size that may be 0.
  for (std::size_t i = 0; i + 3 < verts.size(); i += 4) vh.AddUIVertexQuad(&verts[i]);
}

bool Text::meshStale() const {
  RectTransform* rt = rectTransform();
  return text != builtText_ ||
         GetGenerationSettings(rt ? rt->rect().size() : Vector2{}) != builtSettings_;
}

float Text::preferredWidth() {
  TextGenerationSettings s = GetGenerationSettings({});
  // Overflow both ways lets the zero extents set no limit, so the width is that of the unwrapped
  // text.
  s.horizontalOverflow = HorizontalWrapMode::Overflow;
  s.verticalOverflow = VerticalWrapMode::Overflow;
  // Measures in layout_, leaving the drawn text in generator_ alone.
  layout_.Populate(text, s);
  return layout_.preferredSize().x;
}

float Text::preferredHeight() {
  RectTransform* rt = rectTransform();
  // Wrapping depends on the current width, so the width must be settled before the height is asked
  // for.
  TextGenerationSettings s = GetGenerationSettings({rt ? rt->rect().width : 0, 0});
  s.verticalOverflow = VerticalWrapMode::Overflow;
  layout_.Populate(text, s);
  return layout_.preferredSize().y;
}

// --- named buttons ---

namespace {
struct Buttons {
  // The transparent comparison lets a string_view be looked up without building a string.
  std::set<std::string, std::less<>> pending;  // reported, not yet seen by a frame
  std::set<std::string, std::less<>> down;
  int frame = -1;
};
Buttons& ButtonState() {
  static Buttons* state = [] {
    // The reset assigns a fresh state into the same object, so the pointer held by ButtonState
    // stays good.
    Runtime::AddResetHook([] { ButtonState() = Buttons{}; });
    return new Buttons();
  }();
  return *state;
}
// Reports made since the last look belong to the frame that looks first.
void Latch() {
  Buttons& b = ButtonState();
  if (b.frame != Time::frameCount()) {
    b.down.clear();
    b.frame = Time::frameCount();
  }
  b.down.insert(b.pending.begin(), b.pending.end());
  b.pending.clear();
}
}  // namespace

void Input::PressButton(std::string_view name) {
  Latch();
  ButtonState().pending.emplace(name);
}

bool Input::GetButtonDown(std::string_view name) {
  Latch();
  // Looking does not use a press up: each look in the same frame gets the same yes, until the
  // first Latch of another frame clears the set.
  return ButtonState().down.contains(name);
}

}  // namespace engine

KRODU_DEFINE_VALUE_KIND(engine::CanvasUpdate, "Engine.CanvasUpdate")
