#pragma once

#include <optional>
#include <string>

#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/lua/value.h"
#include "engine/math/math.h"
#include "toolkit/custom_data.h"

namespace engine {
class Button;
class CanvasRenderer;
class CanvasScaler;
class RectTransform;
}  // namespace engine

namespace krodu {

using Text = std::optional<std::string>;

// Operations the scripts call on scene objects as if they were methods. The object may
// be destroyed (the scripts can still hold it): the operations that tolerate a missing
// object say so; every other one raises for it.
class SceneObjectExtend {
 public:
  using Object = engine::SceneObject;

  static engine::Ref<Object> GetParent(Object* self);
  static engine::Ref<Object> GetChildByName(Object* self, const Text& name);
  static engine::lua::LuaTable GetChildren(Object* self);
  static engine::lua::LuaTable GetAllComponents(Object* self, const engine::TypeInfo* type,
                                                bool includeInactive);
  static void RemoveFromParent(Object* self);
  static void RemoveFromParentImmediate(Object* self);
  static void RemoveChildByName(Object* self, const Text& name);
  static void AddChild(Object* self, Object* child);
  static void SetLayer(Object* self, const std::string& layerName);
  static void SetLayerID(Object* self, int layerID);
  static void RenameLayerID(Object* self, const Text& oldLayerName, int newLayerID);
  static void RenameLayerID(Object* self, int oldLayerID, int newLayerID);
  static void RemoveAllChildren(Object* self);
  static void RemoveAllChildrenImmediate(Object* self);

  static engine::Vector2 GetContentSize(Object* self);
  static void SetContentSize(Object* self, float width, float height);
  static void SetContentWidth(Object* self, float width);
  static void SetContentHeight(Object* self, float height);
  static engine::Rect GetContentRect(Object* self);
  static void SetLocalScale(Object* self, float scale);
  static void SetLocalPosition(Object* self, float x, float y, float z);
  // One or two axes of the local or world position; the mask says which (x 1, y 2, z 4).
  static void SetLocalAxes(Object* self, int mask, engine::Vector3 value);
  static void SetWorldAxes(Object* self, int mask, engine::Vector3 value);
  static void SetAnchoredPosition(Object* self, int mask, engine::Vector2 value);
  static void SetLocalEulerAngle(Object* self, int axis, float degrees);

  static engine::Ref<Object> FindSceneObject(Object* self, const Text& sonName);
  static engine::Ref<Object> FindSceneObjectByPath(Object* self, const Text& sonNamePath);
  static engine::Ref<engine::Transform> FindTransform(Object* self, const Text& sonName);
  static engine::Ref<engine::Transform> FindTransformByPath(Object* self, const Text& sonNamePath);
  static engine::Ref<engine::Component> FindComponentByType(Object* self,
                                                            const engine::TypeInfo* comType,
                                                            const Text& sonName);
  static engine::Ref<engine::Component> FindComponentByName(Object* self, const Text& comName,
                                                            const Text& sonName);
  static engine::Ref<engine::Component> TryAddComponent(Object* self,
                                                        const engine::TypeInfo* comType);
  static void SetSortingLayerID(Object* self, int sortingLayerID);
  static engine::Ref<Object> Clone(Object* self);
  static void Destroy(Object* self);
  static void DestroyImmediate(Object* self);

  static engine::Ref<engine::CanvasScaler> GetComponent_CanvasScaler(Object* self);
  static engine::Ref<engine::CanvasRenderer> GetComponent_UIRenderer(Object* self);
  static engine::Ref<engine::RectTransform> GetComponent_UIRect(Object* self);
  static engine::Ref<engine::CanvasScaler> AddComponent_CanvasScaler(Object* self);
  static engine::Ref<engine::CanvasRenderer> AddComponent_UIRenderer(Object* self);
  static engine::Ref<engine::RectTransform> AddComponent_UIRect(Object* self);

  // The object's timers.
  static void StopTimer(Object* self, bool cleanup);
  static void PauseTimer(Object* self);
  static void ResumeTimer(Object* self);

  // The object's key-value store and its tag.
  static engine::Ref<CustomDataSet> GetCustomDataSet(Object* self);
  static CustomDataRef GetCustomData(Object* self, const Text& key);
  static void SetCustomData(Object* self, const Text& key, CustomDataRef data);
  static void RemoveCustomDataKey(Object* self, const Text& key);
  static int GetTag(Object* self);
  static void SetTag(Object* self, int tag);
  static Text GetStringTag(Object* self);
  static void SetStringTag(Object* self, const Text& tag);
  // Banker's rounding of the stored number to a 32-bit integer (saturating).
  static int RoundTag(double value);
};

// The same getters on any component: they look on the component's scene object.
class ComponentExtend {
 public:
  static engine::Ref<engine::CanvasScaler> GetComponent_CanvasScaler(engine::Component* self);
  static engine::Ref<engine::CanvasRenderer> GetComponent_UIRenderer(engine::Component* self);
  static engine::Ref<engine::RectTransform> GetComponent_UIRect(engine::Component* self);
};

// Shows a button's state sprite by hand.
class ButtonExtend {
 public:
  static void SetHighlightedState(engine::Button* self);
  static void SetPressedState(engine::Button* self);
  static void SetSelectedState(engine::Button* self);
  static void SetDisabledState(engine::Button* self);
};

// The deep search behind every name argument: the path below a parent first, then each
// child's subtree in child order.
class UI {
 public:
  UI() = default;
  static engine::Transform* FindTransform(engine::Transform* parent, const Text& sonName);
  static engine::Transform* FindTransform(engine::SceneObject* parent, const Text& sonName);
  static engine::Ref<engine::SceneObject> FindSceneObject(engine::Transform* parent,
                                                          const Text& sonName);
  static engine::Ref<engine::SceneObject> FindSceneObject(engine::SceneObject* parent,
                                                          const Text& sonName);
  static engine::Ref<engine::Component> FindComponentByType(engine::Transform* parent,
                                                            const engine::TypeInfo* comType,
                                                            const Text& sonName);
  static engine::Ref<engine::Component> FindComponentByType(engine::SceneObject* parent,
                                                            const engine::TypeInfo* comType,
                                                            const Text& sonName);
  static engine::Ref<engine::Component> FindComponentByName(engine::Transform* parent,
                                                            const Text& comName,
                                                            const Text& sonName);
  static engine::Ref<engine::Component> FindComponentByName(engine::SceneObject* parent,
                                                            const Text& comName,
                                                            const Text& sonName);
  template <class T>
  static engine::Ref<T> FindComponent(engine::Transform* parent, const Text& sonName) {
    engine::Transform* found = FindTransform(parent, sonName);
    return found ? found->sceneObject()->GetComponent<T>() : nullptr;
  }
};

// Spreads one sorting layer over the canvases and renderers of its object's subtree;
// on start it takes the sorting layer of its hierarchy root's canvas.
class SortingLayerGroup final : public engine::Behaviour {
  KRODU_OBJECT(SortingLayerGroup, engine::Behaviour)

 public:
  void RefreshSortingLayer();
  void SetSortingLayerID(int sortingLayerID);
  void SetSortingLayerName(const std::string& sortingLayerName);

 protected:
  void Start() override { RefreshSortingLayer(); }
};

}  // namespace krodu
