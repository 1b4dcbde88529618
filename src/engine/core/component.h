#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/core/object.h"

namespace engine {

class SceneObject;
class Transform;

// The one argument of a named message (none, a flag, a number, a text or an object).
using MessageArg = std::variant<std::monostate, bool, int64_t, double, std::string, Ref<Object>>;

enum class SendMessageOptions { RequireReceiver, DontRequireReceiver };

// A piece of data or behaviour on a scene object. Made only through AddComponent.
class Component : public Object {
  KRODU_OBJECT(Component, Object)

 public:
  // The object this component is on; null once the component has been destroyed.
  SceneObject* sceneObject() const { return owner_; }
  Transform* transform() const;
  // A component answers with its object's name.
  const std::string& name() const override;
  void set_name(std::string name) override;
  const std::string& tag() const;
  bool CompareTag(std::string_view tag) const;
  int SendMessage(std::string_view message, const MessageArg& arg = {},
                  SendMessageOptions options = SendMessageOptions::RequireReceiver) const;

  // Creation order, which breaks ties of execution order.
  uint64_t sequence() const { return sequence_; }

 protected:
  Component() = default;  // only concrete kinds can be added
  void DestroyNow() override;
  // Marked before its destroy events run, so that a handler cannot destroy it twice.
  bool dying() const { return dying_; }
  // Its object's place in the hierarchy or its activity in the hierarchy changed (or the
  // component was just added): the engine's kept lists of components follow here. Runs
  // no scripts.
  virtual void OnPlacementChanged() {}
  // Its object's layer changed. Runs no scripts.
  virtual void OnLayerChanged() {}
  // A component was added to its object or removed from it (this one included, when it
  // was just added). Runs no scripts.
  virtual void OnComponentsChanged() {}

 private:
  friend class SceneObject;
  friend class Runtime;
  SceneObject* owner_ = nullptr;
  uint64_t sequence_ = 0;
  bool dying_ = false;
};

// A component that the engine calls at its events. Subclasses override the
// handlers they need; an error escaping a handler is logged and the frame goes on.
class Behaviour : public Component {
  KRODU_OBJECT(Behaviour, Component)

 public:
  bool enabled() const { return enabled_; }
  void set_enabled(bool enabled);
  bool isActiveAndEnabled() const;

 protected:
  Behaviour() = default;  // only concrete kinds can be added
  virtual void Awake() {}
  virtual void OnEnable() {}
  virtual void Start() {}
  virtual void Update() {}
  virtual void LateUpdate() {}
  virtual void FixedUpdate() {}
  virtual void OnDisable() {}
  virtual void OnDestroy() {}
  virtual void OnApplicationFocus(bool /*focus*/) {}
  virtual void OnApplicationPause(bool /*pause*/) {}
  virtual void OnApplicationQuit() {}
  virtual void OnTransformParentChanged() {}
  virtual void OnTransformChildrenChanged() {}
  // A named message sent to the object; returns true when this component receives it.
  virtual bool OnMessage(std::string_view /*message*/, const MessageArg& /*arg*/) { return false; }

 private:
  friend class Runtime;
  friend class SceneObject;
  bool enabled_ = true;
  bool awoken_ = false;
  bool started_ = false;
  bool live_ = false;  // between its enable and disable events
};

}  // namespace engine
