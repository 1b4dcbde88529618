#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/component.h"
#include "engine/core/value_kind.h"
#include "engine/math/math.h"

namespace engine {

class Camera;

enum class RenderMode { ScreenSpaceOverlay = 0, ScreenSpaceCamera = 1, WorldSpace = 2 };

// The root of a UI tree: the elements under it are drawn by it.
class Canvas final : public Behaviour {
  KRODU_OBJECT(Canvas, Behaviour)

 public:
  RenderMode renderMode = RenderMode::ScreenSpaceOverlay;
  Ref<Camera> worldCamera;
  float planeDistance = 100;
  float scaleFactor = 1;
  float referencePixelsPerUnit = 100;
  // A nested canvas sorts by its own order only with this on; else with its root's.
  bool overrideSorting = false;
  int sortingOrder = 0;
  int sortingLayerID = 0;
  std::string sortingLayerName() const;
  void set_sortingLayerName(std::string_view name);

  // The outermost enabled canvas above (or this one).
  Canvas* rootCanvas() const;
  bool isRootCanvas() const { return rootCanvas() == this; }
  // The canvas whose order its elements sort by: itself when root or overriding.
  const Canvas* sortingCanvas() const;
  // The camera its events are seen through; null for an overlay canvas (or a camera
  // canvas without its camera).
  Camera* eventCamera() const;
  // The enabled canvas nearest above (or on) an object; null when none.
  static Canvas* Of(const SceneObject* object);
  // Rebuilds the meshes of every graphic that changed.
  static void ForceUpdateCanvases();
  // Bumped whenever a canvas comes or goes, so that graphics find theirs again.
  static uint64_t generation();

 protected:
  void OnEnable() override;
  void OnDisable() override;
  void LateUpdate() override;
};

// Draws one UI element for its canvas.
class CanvasRenderer final : public Component {
  KRODU_OBJECT(CanvasRenderer, Component)
};

// Scales a canvas to the screen.
class CanvasScaler final : public Behaviour {
  KRODU_OBJECT(CanvasScaler, Behaviour)

 public:
  Vector2 referenceResolution{800, 600};
};

// Alpha and input of a UI subtree.
class CanvasGroup final : public Behaviour {
  KRODU_OBJECT(CanvasGroup, Behaviour)

 public:
  float alpha = 1;
  bool interactable = true;
  bool blocksRaycasts = true;
  // The groups above this one have no say over its subtree.
  bool ignoreParentGroups = false;

  // Whether the groups over an object let it take raycasts / be operated.
  static bool AllowsRaycasts(const SceneObject* object);
  static bool AllowsInteraction(const SceneObject* object);
};

// The stages of a canvas update, in the order they run.
enum class CanvasUpdate {
  Prelayout = 0,
  Layout = 1,
  PostLayout = 2,
  PreRender = 3,
  LatePreRender = 4,
  MaxUpdateValue = 5,
};
template <>
const TypeInfo& StaticTypeOf<CanvasUpdate>();

}  // namespace engine
