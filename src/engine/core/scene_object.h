#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/core/component.h"

namespace engine {

class Scene;

// A named node of the scene graph: one transform, other components, a tag, a
// layer and an active flag.
//
// A template object is the same node kept out of every scene, as an asset's tree
// is before it is cloned: it is never active in the hierarchy, so its behaviours
// get no engine events, and it is only ever parented under other template objects.
class SceneObject final : public Object {
  KRODU_OBJECT(SceneObject, Object)

 public:
  // The name of an object made without one.
  static constexpr const char* kDefaultName = "New Scene Object";

  // Made in the active scene, active, with its transform. Only ever made through
  // Create or CreateTemplate.
  static Ref<SceneObject> Create(std::string name = kDefaultName);
  // A root template object, in no scene, with its transform.
  static Ref<SceneObject> CreateTemplate(std::string name);
  explicit SceneObject(std::string name);
  ~SceneObject() override;

  Transform* transform() const { return transform_; }
  // Null for a template object.
  Scene* scene() const;
  bool isTemplate() const { return template_; }

  const std::string& tag() const { return tag_; }
  void set_tag(std::string tag) { tag_ = std::move(tag); }
  bool CompareTag(std::string_view tag) const { return tag_ == tag; }
  int layer() const { return layer_; }
  // 0..31; any other value raises.
  void set_layer(int layer);

  // Asks for what a frame reads of the object: its components, its transform, whether it
  // is active (see engine::Prefetch).
  void PrefetchFields() const { PrefetchFieldsUpTo(&scene_); }

  bool activeSelf() const { return activeSelf_; }
  // Always false for a template object. Kept as activation and parenting change it.
  bool activeInHierarchy() const { return activeInHierarchy_; }
  void SetActive(bool active);

  Ref<Component> AddComponent(const TypeInfo& type);
  template <class T>
  Ref<T> AddComponent() {
    return std::static_pointer_cast<T>(AddComponent(T::StaticType()));
  }
  // The first component of the type or a subclass of it.
  Ref<Component> GetComponent(const TypeInfo& type) const;
  template <class T>
  Ref<T> GetComponent() const {
    return std::static_pointer_cast<T>(GetComponent(T::StaticType()));
  }
  std::vector<Ref<Component>> GetComponents(const TypeInfo& type) const;
  // Pre-order over this object and its descendants, self first.
  Ref<Component> GetComponentInChildren(const TypeInfo& type, bool includeInactive = false) const;
  std::vector<Ref<Component>> GetComponentsInChildren(const TypeInfo& type,
                                                      bool includeInactive = false) const;
  template <class T>
  Ref<T> GetComponentInChildren(bool includeInactive = false) const {
    return std::static_pointer_cast<T>(GetComponentInChildren(T::StaticType(), includeInactive));
  }
  Ref<Component> GetComponentInParent(const TypeInfo& type, bool includeInactive = false) const;
  const std::vector<Ref<Component>>& components() const { return components_; }

  // Delivers a named message to every component of this object; returns how many received it.
  int SendMessage(std::string_view message, const MessageArg& arg = {},
                  SendMessageOptions options = SendMessageOptions::RequireReceiver);

  // The first active object with that name, over all loaded scenes.
  static Ref<SceneObject> Find(std::string_view name);

 protected:
  void DestroyNow() override;

 private:
  friend class Runtime;
  friend class Transform;
  friend class Component;
  void RemoveComponent(Component* component);
  void ComponentsChanged();
  static Ref<SceneObject> Make(std::string name, bool asTemplate);

  // What a frame reads of every object (its transform, whether it is active) first.
  std::vector<Ref<Component>> components_;
  Transform* transform_ = nullptr;
  bool activeSelf_ = true;
  bool activeInHierarchy_ = false;
  bool dying_ = false;
  bool template_ = false;
  int layer_ = 0;
  Scene* scene_ = nullptr;  // of a root; children answer with their root's
  std::string tag_ = "Untagged";
};

// Layer names, 0..31, with the engine's built-in ones.
class LayerMask {
 public:
  static std::string LayerToName(int layer);
  static int NameToLayer(std::string_view name);  // -1 when none has that name
  static void SetLayerName(int layer, std::string name);
  template <class... Names>
  static int GetMask(const Names&... names) {
    int mask = 0;
    ((mask |= MaskOf(names)), ...);
    return mask;
  }

 private:
  static int MaskOf(std::string_view name) {
    int layer = NameToLayer(name);
    return layer < 0 ? 0 : 1 << layer;
  }
};

}  // namespace engine
