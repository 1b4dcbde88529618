/*
 * Base of the drawn elements. Enabled graphics sit in one global list with a version that goes up
 * at each change, so a reader can tell when what it took from the list is out of date. Transform
 * and canvas lookups are cached and renewed on use, and the mesh is rebuilt on request when dirty
 * or stale. The raycast here asks only the filters and groups up the parents; it does not test the
 * rectangle.
 */
#include "engine/ui/graphic.h"

#include <algorithm>

#include "engine/core/runtime.h"
#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/ui/canvas.h"
#include "engine/ui/events.h"
#include "engine/ui/rect_transform.h"

namespace engine {

KRODU_DEFINE_TYPE(Graphic, "Engine.Graphic")

void VertexHelper::AddUIVertexQuad(const UIVertex* quad) {
  // Read before the vertices go in, as triangle indices count from the start of the mesh: with 8
  // vertices present the triangles are 8, 9, 10 and 10, 11, 8.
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
  // One counter serves all graphics, and it goes up even when the new padding equals the old.
  ++paddingVersion_;
}

uint64_t Graphic::registryVersion() {
  return ::engine::registryVersion;
}

void Graphic::OnEnable() {
  // A second enable without a disable adds no second entry, but still marks the vertices dirty.
  if (!registered_) {
    GraphicList().push_back(this);
    ++::engine::registryVersion;
  }
  registered_ = true;
  SetVerticesDirty();
}

void Graphic::Unregister() {
  // Both disable and destroy come here; the flag makes the second call do nothing, so the version
  // goes up once.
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
  // Looked up again when the cached transform is destroyed or belongs to another object.
  if (!IsAlive(rect_) || rect_->sceneObject() != sceneObject())
    rect_ = sceneObject() ? sceneObject()->GetComponent<RectTransform>() : nullptr;
  return rect_.get();
}

Canvas* Graphic::canvas() const {
  // A null result is cached too, and stays until the canvas generation changes.
  if (canvasGeneration_ != Canvas::generation()) {
    canvas_ = Canvas::Of(sceneObject());
    canvasGeneration_ = Canvas::generation();
  }
  return canvas_;
}

bool Graphic::Raycast(const Vector2& screenPoint, Camera* eventCamera) const {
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
      // Filters are asked even after a group has ignored its parents. If the parent group blocks
      // no raycasts the hit still passes, yet a filter on that parent can refuse it.
      if (auto* filter = dynamic_cast<ICanvasRaycastFilter*>(behaviour))
        if (!filter->IsRaycastLocationValid(screenPoint, eventCamera)) return false;
      if (c->GetType().IsA(Canvas::StaticType())) {
        // Ends the climb only after the other components of this object have had their say.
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
  mesh_.Clear();
  OnPopulateMesh(mesh_);
  // Cleared last, so if filling the mesh throws, the next request tries again.
  dirty_ = false;
}

void Graphic::OnPopulateMesh(VertexHelper& vh) {
  RectTransform* rt = rectTransform();
  // Without a rect transform the mesh stays empty.
  if (!rt) return;
  Rect r = rt->rect();
  // Corners run from top left through top right and bottom right to bottom left, the order
  // AddUIVertexQuad needs to split them along a diagonal.
  UIVertex quad[4] = {{{r.xMin(), r.yMax(), 0}, color, {0, 1}},
                      {{r.xMax(), r.yMax(), 0}, color, {1, 1}},
                      {{r.xMax(), r.yMin(), 0}, color, {1, 0}},
                      {{r.xMin(), r.yMin(), 0}, color, {0, 0}}};
  vh.AddUIVertexQuad(quad);
}

}  // namespace engine
