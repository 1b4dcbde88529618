/*
 * Finds the canvas, camera and groups that govern a UI object by walking up its transform parents,
 * and keeps graphics' meshes current. Enabling or disabling a canvas bumps one shared generation
 * counter, which tells a graphic that the canvas it remembers may be wrong. At late update a root
 * canvas asks the graphics under it for their meshes, which rebuilds those that changed;
 * ForceUpdateCanvases does the same at once for every registered graphic. The queries keep no
 * results, so each call walks the tree again.
 */
#include "engine/ui/canvas.h"

#include <deque>
#include <vector>

#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/render/camera.h"
#include "engine/render/sorting_layer.h"
#include "engine/ui/graphic.h"
#include "engine/ui/kind_traits.h"
#include "engine/ui/rect_transform.h"

namespace engine {

// Canvases rebuild their meshes after every other late update.
KRODU_DEFINE_TYPE(Canvas, "Engine.Canvas",
                  {.executionOrder = 30000,
                   .singleInstance = true,
                   .required = {&RectTransform::StaticType}})
KRODU_DEFINE_TYPE(CanvasRenderer, "Engine.CanvasRenderer", ui_traits::OnRectangle())
KRODU_DEFINE_TYPE(CanvasScaler, "Engine.CanvasScaler",
                  {.singleInstance = true, .required = {&Canvas::StaticType}})
KRODU_DEFINE_TYPE(CanvasGroup, "Engine.CanvasGroup", {.singleInstance = true})

namespace {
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
  // Each enabled canvas met on the way up replaces the last, so the outermost wins. Disabled ones
  // are passed over, and this canvas stays the answer when none is above.
  Canvas* root = const_cast<Canvas*>(this);
  Transform* t = transform();
  for (t = t ? t->parent() : nullptr; t; t = t->parent())
    if (auto c = t->sceneObject()->GetComponent<Canvas>(); c && c->isActiveAndEnabled())
      root = c.get();
  return root;
}

const Canvas* Canvas::sortingCanvas() const {
  const Canvas* c = this;
  while (!c->overrideSorting) {
    // The search starts at the parent, because Of also looks at the object it is given and would
    // return this canvas again without end.
    Transform* parent = c->transform() ? c->transform()->parent() : nullptr;
    Canvas* above = parent ? Of(parent->sceneObject()) : nullptr;
    if (!above) break;
    c = above;
  }
  return c;
}

Camera* Canvas::eventCamera() const {
  const Canvas* root = rootCanvas();
  // The root decides for nested canvases: their own renderMode and worldCamera are not read.
  if (root->renderMode == RenderMode::ScreenSpaceOverlay) return nullptr;
  if (root->renderMode == RenderMode::ScreenSpaceCamera && !IsAlive(root->worldCamera))
    return nullptr;
  // Only a world-space root gets here without a live camera, and it falls back to the main one.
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
  // A deque keeps references to its elements valid when emplace_back grows it, so a nested walk
  // can add a list while the outer one still iterates its own.
  static std::deque<std::vector<Graphic*>> lists;
  static std::size_t depth = 0;
  if (lists.size() <= depth) lists.emplace_back();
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
    // The test comes before the ignoreParentGroups check, so a group that shuts out its parents
    // still has its own say.
    if (!test(*g)) return false;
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

}  // namespace engine

KRODU_DEFINE_VALUE_KIND(engine::CanvasUpdate, "Engine.CanvasUpdate")
