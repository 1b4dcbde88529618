#include "engine/core/scene_object.h"

#include <array>

#include <fmt/format.h>

#include "engine/core/error.h"
#include "engine/core/log.h"
#include "engine/core/runtime.h"
#include "engine/core/transform.h"

namespace engine {

KRODU_DEFINE_TYPE(SceneObject, "Engine.SceneObject")

SceneObject::SceneObject(std::string name) : Object(std::move(name)) {}

SceneObject::~SceneObject() {
  for (auto& c : components_) c->owner_ = nullptr;
}

Ref<SceneObject> SceneObject::Make(std::string name, bool asTemplate) {
  auto object = std::make_shared<SceneObject>(std::move(name));
  object->template_ = asTemplate;
  object->activeInHierarchy_ = !asTemplate;
  auto transform = std::make_shared<Transform>();
  transform->owner_ = object.get();
  transform->sequence_ = Runtime::Get().NextSequence();
  object->transform_ = transform.get();
  object->components_.push_back(std::move(transform));
  if (!asTemplate) Runtime::Get().AddRoot(object);
  return object;
}

Ref<SceneObject> SceneObject::Create(std::string name) {
  return Make(std::move(name), false);
}

Ref<SceneObject> SceneObject::CreateTemplate(std::string name) {
  return Make(std::move(name), true);
}

Scene* SceneObject::scene() const {
  if (!transform_) return scene_;
  return transform_->root()->owner_->scene_;
}

void SceneObject::set_layer(int layer) {
  if (layer < 0 || layer > 31)
    throw Exception(fmt::format(
        "A scene object can only be in one layer. The layer needs to be in the range [0...31], "
        "got {}.",
        layer));
  if (layer_ == layer) return;
  layer_ = layer;
  for (const auto& c : components_) c->OnLayerChanged();
}

void SceneObject::SetActive(bool active) {
  if (activeSelf_ == active || destroyed()) return;
  bool was = activeInHierarchy_;
  activeSelf_ = active;
  Runtime::Get().RefreshActivity(*this, false);
  bool now = activeInHierarchy_;
  if (was == now || dying_) return;
  Ref<SceneObject> keep = RefOf(this);
  if (now)
    Runtime::Get().ActivateSubtree(*this);
  else
    Runtime::Get().DeactivateSubtree(*this);
}

Ref<Component> SceneObject::AddComponent(const TypeInfo& type) {
  if (destroyed() || dying_) {
    Log::Error(fmt::format("Can't add component '{}' to the destroyed scene object '{}'.",
                           type.name, name()));
    return nullptr;
  }
  if (type.IsA(Transform::StaticType())) {
    Log::Error(fmt::format("Can't add another transform to '{}'.", name()));
    return nullptr;
  }
  if (!type.create) {
    Log::Error(fmt::format("Can't add component '{}': it is not a concrete component.", type.name));
    return nullptr;
  }
  if (type.traits.singleInstance && GetComponent(type)) {
    Log::Warning(fmt::format(
        "The component {} can't be added because {} already contains the same component.",
        type.name, name()));
    return nullptr;
  }
  for (auto required : type.traits.required) {
    const TypeInfo& other = required();
    if (!GetComponent(other) && !AddComponent(other)) return nullptr;
  }
  Ref<SceneObject> keep = RefOf(this);
  Ref<Component> component = type.create();
  component->owner_ = this;
  component->sequence_ = Runtime::Get().NextSequence();
  components_.push_back(component);
  component->OnPlacementChanged();
  ComponentsChanged();
  if (auto* behaviour = dynamic_cast<Behaviour*>(component.get()))
    Runtime::Get().WakeAndEnable(*behaviour);
  return component;
}

void SceneObject::RemoveComponent(Component* component) {
  if (std::erase_if(components_, [&](const Ref<Component>& c) { return c.get() == component; }))
    ComponentsChanged();
}

void SceneObject::ComponentsChanged() {
  for (std::size_t i = 0; i < components_.size(); ++i) components_[i]->OnComponentsChanged();
}

Ref<Component> SceneObject::GetComponent(const TypeInfo& type) const {
  for (auto& c : components_)
    if (c->GetType().IsA(type)) return c;
  return nullptr;
}

std::vector<Ref<Component>> SceneObject::GetComponents(const TypeInfo& type) const {
  std::vector<Ref<Component>> out;
  for (auto& c : components_)
    if (c->GetType().IsA(type)) out.push_back(c);
  return out;
}

namespace {

// Pre-order, self first; inactive objects (and what is under them) are skipped unless asked for.
template <class Visit>
bool WalkDown(const SceneObject& object, bool includeInactive, Visit& visit) {
  if (!includeInactive && !object.activeInHierarchy()) return true;
  if (!visit(object)) return false;
  Transform* t = object.transform();
  for (int i = 0; t && i < t->childCount(); ++i)
    if (!WalkDown(*t->GetChild(i)->sceneObject(), includeInactive, visit)) return false;
  return true;
}

}  // namespace

Ref<Component> SceneObject::GetComponentInChildren(const TypeInfo& type,
                                                   bool includeInactive) const {
  Ref<Component> found;
  auto visit = [&](const SceneObject& o) {
    found = o.GetComponent(type);
    return !found;
  };
  WalkDown(*this, includeInactive, visit);
  return found;
}

std::vector<Ref<Component>> SceneObject::GetComponentsInChildren(const TypeInfo& type,
                                                                 bool includeInactive) const {
  std::vector<Ref<Component>> out;
  auto visit = [&](const SceneObject& o) {
    for (auto& c : o.components_)
      if (c->GetType().IsA(type)) out.push_back(c);
    return true;
  };
  WalkDown(*this, includeInactive, visit);
  return out;
}

Ref<Component> SceneObject::GetComponentInParent(const TypeInfo& type, bool includeInactive) const {
  for (Transform* t = transform_; t; t = t->parent()) {
    SceneObject* o = t->sceneObject();
    if (!includeInactive && !o->activeInHierarchy()) continue;
    if (auto c = o->GetComponent(type)) return c;
  }
  return nullptr;
}

int SceneObject::SendMessage(std::string_view message, const MessageArg& arg,
                             SendMessageOptions options) {
  int received = 0;
  auto components = components_;
  for (auto& c : components) {
    auto* b = dynamic_cast<Behaviour*>(c.get());
    if (!b || !IsAlive(b)) continue;
    // A handler that fails still received the message: its error is logged.
    bool failed = true;
    Runtime::Guard([&] {
      bool got = b->OnMessage(message, arg);
      failed = false;
      if (got) ++received;
    });
    if (failed) ++received;
  }
  if (received == 0 && options == SendMessageOptions::RequireReceiver)
    Log::Error(fmt::format("SendMessage {} has no receiver!", message));
  return received;
}

Ref<SceneObject> SceneObject::Find(std::string_view name) {
  Ref<SceneObject> found;
  Runtime::Get().ForEachObject([&](SceneObject& o) {
    if (!o.activeInHierarchy()) return true;
    if (o.name() == name) found = RefOf(&o);
    return !found;
  });
  return found;
}

void SceneObject::DestroyNow() {
  Runtime::Get().DestroySceneObject(*this);
}

// --- layers ---

namespace {
std::array<std::string, 32>& LayerNames() {
  static std::array<std::string, 32> names = [] {
    std::array<std::string, 32> n;
    n[0] = "Default";
    n[1] = "TransparentFX";
    n[2] = "Ignore Raycast";
    n[4] = "Water";
    n[5] = "UI";
    return n;
  }();
  return names;
}
}  // namespace

std::string LayerMask::LayerToName(int layer) {
  if (layer < 0 || layer > 31) return {};
  return LayerNames()[layer];
}

int LayerMask::NameToLayer(std::string_view name) {
  if (name.empty()) return -1;
  for (int i = 0; i < 32; ++i)
    if (LayerNames()[i] == name) return i;
  return -1;
}

void LayerMask::SetLayerName(int layer, std::string name) {
  if (layer < 0 || layer > 31)
    throw Exception(fmt::format("Layer {} is outside the range [0...31].", layer));
  LayerNames()[layer] = std::move(name);
}

}  // namespace engine
