#include "engine/core/instantiate.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/core/error.h"
#include "engine/core/fields.h"
#include "engine/core/log.h"
#include "engine/core/runtime.h"
#include "engine/core/scene_object.h"
#include "engine/core/transform.h"

namespace engine {

namespace {

// Builds the clone in two passes: first every object and component, so that the
// second, which copies the fields, can point references at any part of the clone.
class Cloner {
 public:
  Cloner(bool asTemplate, bool inactiveRoot)
      : asTemplate_(asTemplate), inactiveRoot_(inactiveRoot) {}

  void CloneTree(const SceneObject& original, Transform* parent, std::string name) {
    Ref<SceneObject> clone = asTemplate_ ? SceneObject::CreateTemplate(std::move(name))
                                         : SceneObject::Create(std::move(name));
    const bool isRoot = !root;
    if (isRoot) root = clone;
    counterparts_[&original] = clone;
    clone->set_tag(original.tag());
    clone->set_layer(original.layer());
    // Before the components: an inactive object has nothing to wake.
    if (!original.activeSelf() || (isRoot && inactiveRoot_)) clone->SetActive(false);
    if (parent) clone->transform()->SetParent(parent, false);
    CloneComponents(original, *clone);
    Transform* t = original.transform();
    for (int i = 0; i < t->childCount(); ++i) {
      const SceneObject& child = *t->GetChild(i)->sceneObject();
      CloneTree(child, clone->transform(), child.name());
    }
  }

  void CopyFields() {
    for (auto [from, to] : pairs_) {
      for (const FieldInfo* field : Fields::Of(from->GetType())) {
        FieldValue value = field->get(*from);
        Remap(value);
        std::string error;
        if (!field->set(*to, value, error))
          Log::Error(fmt::format("Instantiate: {}.{} of '{}' was not copied: {}",
                                 from->GetType().fullName, field->name, to->name(), error));
      }
    }
  }

  // The clone's counterpart of an object of the original's subtree; null when it has none.
  Ref<Object> CounterpartOf(const Object* original) const {
    auto found = counterparts_.find(original);
    return found == counterparts_.end() ? nullptr : found->second;
  }

  Ref<SceneObject> root;

 private:
  void CloneComponents(const SceneObject& original, SceneObject& clone) {
    Pair(*original.transform(), RefOf(clone.transform()));
    std::vector<const Component*> matched{clone.transform()};
    auto components = original.components();
    for (auto& component : components) {
      if (component.get() == original.transform()) continue;
      const TypeInfo& type = component->GetType();
      // AddComponent brings in the kinds a component requires; those added so far
      // stand for the original's own of the same type, which are not added twice.
      Ref<Component> counterpart;
      for (auto& existing : clone.components())
        if (&existing->GetType() == &type &&
            std::find(matched.begin(), matched.end(), existing.get()) == matched.end()) {
          counterpart = existing;
          break;
        }
      if (!counterpart) counterpart = clone.AddComponent(type);
      if (!counterpart) continue;  // AddComponent has said why
      matched.push_back(counterpart.get());
      Pair(*component, std::move(counterpart));
    }
  }

  void Pair(const Component& original, Ref<Component> clone) {
    pairs_.emplace_back(&original, clone.get());
    counterparts_[&original] = std::move(clone);
  }

  void Remap(FieldValue& value) const {
    if (auto* object = std::get_if<Ref<Object>>(&value.value)) {
      if (Ref<Object> counterpart = CounterpartOf(object->get())) *object = std::move(counterpart);
    } else if (auto* list = std::get_if<FieldValue::List>(&value.value)) {
      for (FieldValue& item : *list) Remap(item);
    }
  }

  bool asTemplate_;
  bool inactiveRoot_;
  std::unordered_map<const Object*, Ref<Object>> counterparts_;
  std::vector<std::pair<const Component*, Component*>> pairs_;
};

Ref<Object> Clone(const Ref<Object>& original, Transform* parent, bool worldPositionStays,
                  bool inactiveRoot) {
  if (!IsAlive(original)) throw Exception("The object you want to instantiate is null.");
  auto* component = dynamic_cast<const Component*>(original.get());
  const SceneObject* source =
      component ? component->sceneObject() : dynamic_cast<const SceneObject*>(original.get());
  if (!source)
    throw Exception(
        fmt::format("Can't instantiate the {} '{}': only scene objects and components are cloned.",
                    original->GetType().fullName, original->name()));
  bool asTemplate = IsAlive(parent) && parent->sceneObject() && parent->sceneObject()->isTemplate();

  Runtime& runtime = Runtime::Get();
  runtime.SuspendWakes();
  Cloner cloner(asTemplate, inactiveRoot);
  Ref<Object> result;
  try {
    cloner.CloneTree(*source, nullptr, source->name() + "(Clone)");
    cloner.CopyFields();
    if (parent) cloner.root->transform()->SetParent(parent, worldPositionStays);
    result = component ? cloner.CounterpartOf(component) : cloner.root;
    if (!result)
      throw Exception(fmt::format("Couldn't clone the {} of '{}'.", component->GetType().fullName,
                                  source->name()));
  } catch (...) {
    // No half-made clone stays behind; its deferred wakes find it destroyed.
    if (cloner.root) Object::DestroyImmediate(cloner.root);
    runtime.ResumeWakes();
    throw;
  }
  runtime.ResumeWakes();
  return result;
}

}  // namespace

Ref<Object> Instantiate(const Ref<Object>& original, Transform* parent, bool worldPositionStays) {
  return Clone(original, parent, worldPositionStays, false);
}

Ref<Object> InstantiateInactive(const Ref<Object>& original, Transform* parent,
                                bool worldPositionStays) {
  return Clone(original, parent, worldPositionStays, true);
}

}  // namespace engine
