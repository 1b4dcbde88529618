#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/scene_object.h"

namespace testing_support {

// A behaviour that writes "<object>.<event>" to a journal and runs an optional
// action at each event, so that tests can see the engine's order of events.
class Probe : public engine::Behaviour {
  KRODU_OBJECT(Probe, engine::Behaviour)

 public:
  using Action = std::function<void(Probe&)>;
  static std::vector<std::string>& journal();
  // Fixed steps are journaled only when a test asks for them.
  static bool& journalFixedSteps();

  Action onAwake, onEnable, onStart, onUpdate, onLateUpdate, onFixedUpdate, onDisable, onDestroy;
  std::function<bool(std::string_view, const engine::MessageArg&)> onMessage;
  int updates = 0;

 protected:
  void Awake() override { Note("Awake", onAwake); }
  void OnEnable() override { Note("OnEnable", onEnable); }
  void Start() override { Note("Start", onStart); }
  void Update() override {
    ++updates;
    Note("Update", onUpdate);
  }
  void LateUpdate() override { Note("LateUpdate", onLateUpdate); }
  void FixedUpdate() override {
    if (journalFixedSteps()) Note("FixedUpdate", onFixedUpdate);
  }
  void OnDisable() override { Note("OnDisable", onDisable); }
  void OnDestroy() override { Note("OnDestroy", onDestroy); }
  void OnApplicationFocus(bool focus) override {
    journal().push_back(name() + ".Focus" + (focus ? "1" : "0"));
  }
  void OnApplicationPause(bool pause) override {
    journal().push_back(name() + ".Pause" + (pause ? "1" : "0"));
  }
  void OnApplicationQuit() override { journal().push_back(name() + ".Quit"); }
  void OnTransformParentChanged() override { journal().push_back(name() + ".ParentChanged"); }
  void OnTransformChildrenChanged() override { journal().push_back(name() + ".ChildrenChanged"); }
  bool OnMessage(std::string_view message, const engine::MessageArg& arg) override {
    return onMessage && onMessage(message, arg);
  }

 private:
  void Note(const char* event, const Action& action) {
    journal().push_back(name() + "." + event);
    if (action) action(*this);
  }
};

// Same journal, other execution orders.
class EarlyProbe : public Probe {
  KRODU_OBJECT(EarlyProbe, Probe)
};
class LateProbe : public Probe {
  KRODU_OBJECT(LateProbe, Probe)
};
// Runs outside play mode too.
class EditProbe : public Probe {
  KRODU_OBJECT(EditProbe, Probe)
};

}  // namespace testing_support
