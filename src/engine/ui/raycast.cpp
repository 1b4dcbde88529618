#include "engine/ui/event_system.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_set>

#include "engine/core/runtime.h"
#include "engine/core/scene.h"
#include "engine/core/scene_object.h"
#include "engine/core/screen.h"
#include "engine/core/transform.h"
#include "engine/render/camera.h"
#include "engine/render/sorting_layer.h"
#include "engine/ui/canvas.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"

namespace engine {

namespace {

int LayerValue(int id) {
  return SortingLayer::GetLayerValueFromID(id);
}

// Where the raycast finds every registered graphic, kept from one raycast to the next
// while nothing it was made from has changed: no transform moved, the hierarchy, the
// graphics, the canvases (with their cameras) and the screen are as they were, and no
// rectangle of an element or of one above it has another anchor, pivot, position or size
// (checked on each raycast against what each was made from). The hit test is the same
// arithmetic as without it; a box on the screen that holds every point a graphic can
// take lets most of them go without it.
class Placements {
 public:
  struct Target {
    Graphic* graphic;  // the registry's: remade whenever that changes
    Canvas* canvas;
    const Canvas* sorting;
    std::size_t view;  // its canvas's camera, in views_
    int order;         // its place in the registry
    Rect rect;
    // The rectangle's space: origin, facing and axes, and the axes' products.
    Vector3 origin, normal, ex, ey;
    float a, b, c, det;
    std::size_t pathBegin, pathSize;  // sibling indices from the sorting canvas down
  };
  // Every screen point a target's test can take lies in its box (an unbounded one when
  // that is not known); kept apart, so that passing the others reads little.
  struct Box {
    float minX, minY, maxX, maxY;
  };
  struct View {
    Camera* camera;  // none for an overlay canvas
    // Per raycast: whether the point is in the camera's view, and the ray.
    bool contains;
    Vector3 origin, direction;
  };

  // The targets for a raycast now: remade first when something they were made from has
  // changed.
  const std::vector<Target>& Current() {
    if (!Valid()) Make();
    return targets_;
  }
  const std::vector<Box>& boxes() const { return boxes_; }
  std::vector<View>& views() { return views_; }
  const int* path(const Target& t) const { return paths_.data() + t.pathBegin; }

 private:
  struct Shape {
    Vector2 anchorMin, anchorMax, anchoredPosition, sizeDelta, pivot;
  };
  struct Rectangle {
    Ref<RectTransform> rect;  // held: the check reads it, destroyed or not
    Shape shape;
    uint64_t pose;  // its transform's pose version
  };
  struct CanvasState {
    Ref<Canvas> canvas;
    Camera* camera;  // its event camera when made
    RenderMode renderMode;
    float planeDistance, scaleFactor;
    bool enabled, overrideSorting;
    // The camera's settings that place a camera canvas.
    float fieldOfView, orthographicSize;
    bool orthographic;
    Rect pixelRect;
  };
  static Shape ShapeOf(const RectTransform& rt) {
    return {rt.anchorMin, rt.anchorMax, rt.anchoredPosition, rt.sizeDelta, rt.pivot};
  }
  // Bit for bit, so that a NaN is the same as itself.
  static bool Same(float a, float b) {
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
  }
  static bool Same(const Vector2& a, const Vector2& b) { return Same(a.x, b.x) && Same(a.y, b.y); }
  static bool Same(const Shape& a, const Shape& b) {
    return Same(a.anchorMin, b.anchorMin) && Same(a.anchorMax, b.anchorMax) &&
           Same(a.anchoredPosition, b.anchoredPosition) && Same(a.sizeDelta, b.sizeDelta) &&
           Same(a.pivot, b.pivot);
  }
  static CanvasState StateOf(const Ref<Canvas>& canvas) {
    CanvasState s{canvas,
                  canvas->eventCamera(),
                  canvas->renderMode,
                  canvas->planeDistance,
                  canvas->scaleFactor,
                  canvas->isActiveAndEnabled(),
                  canvas->overrideSorting,
                  0,
                  0,
                  false,
                  {}};
    if (s.camera) {
      s.fieldOfView = s.camera->fieldOfView;
      s.orthographicSize = s.camera->orthographicSize;
      s.orthographic = s.camera->orthographic;
      s.pixelRect = s.camera->pixelRect();
    }
    return s;
  }
  static bool Same(const CanvasState& a, const CanvasState& b) {
    return a.camera == b.camera && a.renderMode == b.renderMode &&
           Same(a.planeDistance, b.planeDistance) && Same(a.scaleFactor, b.scaleFactor) &&
           a.enabled == b.enabled && a.overrideSorting == b.overrideSorting &&
           Same(a.fieldOfView, b.fieldOfView) && Same(a.orthographicSize, b.orthographicSize) &&
           a.orthographic == b.orthographic && Same(a.pixelRect.x, b.pixelRect.x) &&
           Same(a.pixelRect.y, b.pixelRect.y) && Same(a.pixelRect.width, b.pixelRect.width) &&
           Same(a.pixelRect.height, b.pixelRect.height);
  }

  bool Valid() {
    if (!made_ || registry_ != Graphic::registryVersion() ||
        hierarchy_ != Scene::hierarchyVersion() || canvases_ != Canvas::generation() ||
        paddings_ != Graphic::paddingVersion() || screenWidth_ != Screen::width() ||
        screenHeight_ != Screen::height())
      return false;
    for (const CanvasState& c : canvasStates_)
      if (!IsAlive(c.canvas) || !Same(c, StateOf(c.canvas))) return false;
    if (poses_ != Transform::poseEpoch()) {
      for (std::size_t i = 0; i < targets_.size(); ++i)
        if (!IsAlive(targets_[i].graphic) || !targets_[i].graphic->transform() ||
            targets_[i].graphic->transform()->poseVersion() != targetPoses_[i])
          return false;
      for (const Rectangle& r : rectangles_)
        if (!IsAlive(r.rect) || r.rect->transform()->poseVersion() != r.pose) return false;
      poses_ = Transform::poseEpoch();
    }
    for (const Rectangle& r : rectangles_)
      if (!IsAlive(r.rect) || !Same(r.shape, ShapeOf(*r.rect))) return false;
    return true;
  }

  std::size_t ViewOf(Camera* camera) {
    for (std::size_t i = 0; i < views_.size(); ++i)
      if (views_[i].camera == camera) return i;
    views_.push_back({camera, false, {}, {}});
    return views_.size() - 1;
  }

  void Make() {
    targets_.clear();
    boxes_.clear();
    targetPoses_.clear();
    views_.clear();
    paths_.clear();
    rectangles_.clear();
    canvasStates_.clear();
    made_ = true;
    registry_ = Graphic::registryVersion();
    hierarchy_ = Scene::hierarchyVersion();
    canvases_ = Canvas::generation();
    paddings_ = Graphic::paddingVersion();
    screenWidth_ = Screen::width();
    screenHeight_ = Screen::height();
    poses_ = Transform::poseEpoch();

    // Siblings share their parent's matrix and rectangle: each is worked out once.
    struct Parent {
      const Transform* transform;
      Matrix4x4 matrix;
      Rect rect;
    };
    std::vector<Parent> parents;
    auto placement = [&](RectTransform& rt, Matrix4x4& matrix, Rect& rect) {
      const Transform* parent = rt.transform()->parent();
      if (rt.drivenByCanvas() || !parent) {
        matrix = rt.localToWorldMatrix();
        rect = rt.rect();
        return;
      }
      const Parent* known = nullptr;
      for (const Parent& p : parents)
        if (p.transform == parent) known = &p;
      if (!known) {
        auto parentRect = parent->sceneObject()->GetComponent<RectTransform>();
        parents.push_back(
            {parent, parentRect ? parentRect->localToWorldMatrix() : parent->localToWorldMatrix(),
             parentRect ? parentRect->rect() : Rect{}});
        known = &parents.back();
      }
      matrix = known->matrix * rt.LocalMatrixIn(known->rect);
      rect = rt.RectIn(known->rect);
    };
    std::unordered_set<const RectTransform*> watched;
    auto watch = [&](RectTransform* rt) {
      // The element's rectangle and every one above it, up to the first already watched.
      for (Transform* t = rt ? rt->transform() : nullptr; t; t = t->parent()) {
        auto above =
            t == rt->transform() ? RefOf(rt) : t->sceneObject()->GetComponent<RectTransform>();
        if (!above) continue;
        if (!watched.insert(above.get()).second) break;
        rectangles_.push_back({above, ShapeOf(*above), above->transform()->poseVersion()});
      }
    };
    auto stateOf = [&](Canvas* canvas) {
      for (const CanvasState& c : canvasStates_)
        if (c.canvas.get() == canvas) return;
      canvasStates_.push_back(StateOf(RefOf(canvas)));
    };

    const auto& graphics = Graphic::registered();
    for (std::size_t i = 0; i < graphics.size(); ++i) {
      Graphic* g = graphics[i];
      Canvas* canvas = g->canvas();
      RectTransform* rt = g->rectTransform();
      if (!canvas || !rt) continue;
      // Its canvas and those above it: their modes, cameras and sorting place and order it.
      for (Canvas* c = canvas; c;) {
        stateOf(c);
        Transform* parent = c->transform() ? c->transform()->parent() : nullptr;
        c = parent ? Canvas::Of(parent->sceneObject()) : nullptr;
      }
      watch(rt);
      Camera* camera = canvas->eventCamera();
      Target t{};
      t.graphic = g;
      t.canvas = canvas;
      t.sorting = canvas->sortingCanvas();
      t.view = ViewOf(camera);
      t.order = static_cast<int>(i);
      Matrix4x4 m;
      placement(*rt, m, t.rect);
      t.normal = m.MultiplyVector(Vector3::back());
      t.origin = m.MultiplyPoint3x4({});
      t.ex = m.MultiplyVector(Vector3::right());
      t.ey = m.MultiplyVector(Vector3::up());
      t.a = Vector3::Dot(t.ex, t.ex);
      t.b = Vector3::Dot(t.ex, t.ey);
      t.c = Vector3::Dot(t.ey, t.ey);
      t.det = t.a * t.c - t.b * t.b;
      // Straight into the screen, a rectangle facing it takes the points of its outline
      // on the screen (the arithmetic strays by far less than the margin); one seen
      // through a camera, or nearly edge-on, is always tested.
      constexpr float kAll = std::numeric_limits<float>::infinity();
      Box box{-kAll, -kAll, kAll, kAll};
      const Vector4& pad = g->raycastPadding();
      if (!camera && std::fabs(t.normal.z) >= 0.1f * t.normal.magnitude()) {
        // The padding shrinks the rectangle, or grows it when negative.
        const Rect r = Rect::MinMaxRect(
            t.rect.xMin() + std::min(pad.x, 0.0f), t.rect.yMin() + std::min(pad.y, 0.0f),
            t.rect.xMax() - std::min(pad.z, 0.0f), t.rect.yMax() - std::min(pad.w, 0.0f));
        const Vector3 corners[4] = {m.MultiplyPoint3x4({r.xMin(), r.yMin(), 0}),
                                    m.MultiplyPoint3x4({r.xMin(), r.yMax(), 0}),
                                    m.MultiplyPoint3x4({r.xMax(), r.yMax(), 0}),
                                    m.MultiplyPoint3x4({r.xMax(), r.yMin(), 0})};
        float lo[2], hi[2];
        for (int axis = 0; axis < 2; ++axis) {
          lo[axis] = hi[axis] = corners[0][axis];
          for (const Vector3& p : corners) {
            lo[axis] = std::min(lo[axis], p[axis]);
            hi[axis] = std::max(hi[axis], p[axis]);
          }
          const float margin = 1 + 1e-4f * std::max(std::fabs(lo[axis]), std::fabs(hi[axis]));
          lo[axis] -= margin;
          hi[axis] += margin;
        }
        if (std::isfinite(lo[0]) && std::isfinite(lo[1]) && std::isfinite(hi[0]) &&
            std::isfinite(hi[1]))
          box = {lo[0], lo[1], hi[0], hi[1]};
      }
      t.pathBegin = paths_.size();
      const Transform* top = t.sorting->transform();
      for (const Transform* at = g->transform(); at && at != top; at = at->parent())
        paths_.push_back(at->GetSiblingIndex());
      t.pathSize = paths_.size() - t.pathBegin;
      std::reverse(paths_.begin() + static_cast<std::ptrdiff_t>(t.pathBegin), paths_.end());
      targets_.push_back(t);
      boxes_.push_back(box);
      targetPoses_.push_back(g->transform()->poseVersion());
    }
  }

  bool made_ = false;
  uint64_t registry_ = 0, hierarchy_ = 0, canvases_ = 0, paddings_ = 0, poses_ = 0;
  int screenWidth_ = 0, screenHeight_ = 0;
  std::vector<Target> targets_;
  std::vector<Box> boxes_;
  std::vector<uint64_t> targetPoses_;
  std::vector<View> views_;
  std::vector<int> paths_;
  std::vector<Rectangle> rectangles_;
  std::vector<CanvasState> canvasStates_;
};

Placements& ThePlacements() {
  static Placements* placements = [] {
    Runtime::AddResetHook([] { ThePlacements() = Placements(); });
    return new Placements();
  }();
  return *placements;
}

struct Hit {
  RaycastResult result;
  const Canvas* sorting;
  bool overlay;
  float cameraDepth;
  int layerValue;
  const int* path;  // sibling indices from the sorting canvas down: draw order
  std::size_t pathSize;
  int order;
};

// Front first.
bool InFront(const Hit& a, const Hit& b) {
  if (a.sorting != b.sorting) {
    if (a.overlay != b.overlay) return a.overlay;
    if (a.cameraDepth != b.cameraDepth) return a.cameraDepth > b.cameraDepth;
    if (a.layerValue != b.layerValue) return a.layerValue > b.layerValue;
    if (a.sorting->sortingOrder != b.sorting->sortingOrder)
      return a.sorting->sortingOrder > b.sorting->sortingOrder;
  } else if (!std::equal(a.path, a.path + a.pathSize, b.path, b.path + b.pathSize)) {
    // Drawn later.
    return std::lexicographical_compare(b.path, b.path + b.pathSize, a.path, a.path + a.pathSize);
  }
  if (a.result.distance != b.result.distance) return a.result.distance < b.result.distance;
  return a.order < b.order;
}

}  // namespace

void EventSystem::RaycastAllAt(const Vector2& screenPoint, std::vector<RaycastResult>& results) {
  results.clear();
  // A hit filter raycasting again gets placements of its own: the outer raycast's stay.
  static int depth = 0;
  Placements own;
  Placements& placements = depth == 0 ? ThePlacements() : own;
  ++depth;
  struct Leave {
    ~Leave() { --depth; }
  } leave;
  const std::vector<Placements::Target>& targets = placements.Current();
  for (Placements::View& view : placements.views()) {
    view.contains = !view.camera || view.camera->pixelRect().Contains(screenPoint);
    if (view.contains)
      RectTransformUtility::ScreenPointToRay(view.camera, screenPoint, view.origin, view.direction);
  }
  std::vector<Hit> hits;
  // A hit filter may enable or disable graphics: those it took off the list are passed.
  const uint64_t registry = Graphic::registryVersion();
  auto stillListed = [&](const Graphic* g) {
    if (Graphic::registryVersion() == registry) return true;
    const auto& now = Graphic::registered();
    return std::find(now.begin(), now.end(), g) != now.end();
  };
  const std::vector<Placements::Box>& boxes = placements.boxes();
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const Placements::Box& box = boxes[i];
    if (screenPoint.x < box.minX || screenPoint.x > box.maxX || screenPoint.y < box.minY ||
        screenPoint.y > box.maxY)
      continue;
    const Placements::Target& target = targets[i];
    const Placements::View& view = placements.views()[target.view];
    if (!view.contains) continue;
    Graphic* g = target.graphic;
    if (!stillListed(g)) continue;
    if (!g->raycastTarget || !g->isActiveAndEnabled()) continue;
    if (g->canvas() != target.canvas || !g->rectTransform()) continue;
    Camera* camera = view.camera;

    const Vector3& origin = view.origin;
    const Vector3& direction = view.direction;
    float along = Vector3::Dot(direction, target.normal);
    if (along == 0) continue;
    float t = Vector3::Dot(target.origin - origin, target.normal) / along;
    if (camera && t < 0) continue;
    Vector3 world = origin + direction * t;
    // The point in the rectangle's own axes, without inverting the matrix.
    Vector3 d = world - target.origin;
    if (target.det == 0) continue;
    float px = Vector3::Dot(d, target.ex), py = Vector3::Dot(d, target.ey);
    Vector2 local{(target.c * px - target.b * py) / target.det,
                  (target.a * py - target.b * px) / target.det};
    const Rect& r = target.rect;
    const Vector4& pad = g->raycastPadding();
    if (local.x < r.xMin() + pad.x || local.x > r.xMax() - pad.z || local.y < r.yMin() + pad.y ||
        local.y > r.yMax() - pad.w)
      continue;
    if (!g->Raycast(screenPoint, camera)) continue;

    const Canvas* sorting = target.sorting;
    Hit hit;
    hit.result.sceneObject = RefOf(g->sceneObject());
    hit.result.graphic = RefOf(g);
    hit.result.distance = camera ? Vector3::Dot(world - camera->transform()->position(),
                                                camera->transform()->forward())
                                 : 0;
    hit.result.worldPosition = world;
    hit.result.screenPosition = screenPoint;
    hit.result.sortingLayer = sorting->sortingLayerID;
    hit.result.sortingOrder = sorting->sortingOrder;
    hit.sorting = sorting;
    hit.overlay = camera == nullptr;
    hit.cameraDepth = camera ? camera->depth : 0;
    hit.layerValue = LayerValue(sorting->sortingLayerID);
    hit.path = placements.path(target);
    hit.pathSize = target.pathSize;
    hit.order = target.order;
    hits.push_back(std::move(hit));
  }
  std::stable_sort(hits.begin(), hits.end(), InFront);
  results.reserve(hits.size());
  for (std::size_t i = 0; i < hits.size(); ++i) {
    // Draw order among its canvas's hits: how many of them lie behind it.
    int behind = 0;
    for (std::size_t k = i + 1; k < hits.size(); ++k)
      if (hits[k].sorting == hits[i].sorting) ++behind;
    hits[i].result.depth = behind;
    hits[i].result.index = static_cast<int>(results.size());
    results.push_back(std::move(hits[i].result));
  }
}

}  // namespace engine
