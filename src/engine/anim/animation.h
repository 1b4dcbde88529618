#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/anim/animation_clip.h"
#include "engine/core/component.h"
#include "engine/math/math.h"

namespace engine {

class Animator;

// The stable hash of a state's or state machine's name (FNV-1a, 32-bit).
int StringToHash(std::string_view name);

// What an animator reports of the state it is in: a copy, handed to listeners.
struct AnimatorStateInfo {
  int fullPathHash = 0;
  int shortNameHash = 0;
  int tagHash = 0;
  float normalizedTime = 0;
  float length = 0;
  float speed = 1;
  bool loop = false;
  bool IsName(std::string_view name) const {
    int h = StringToHash(name);
    return h == fullPathHash || h == shortNameHash;
  }
};

// The playable of an animator's controller, the last argument of the second form
// of every state event.
struct AnimatorControllerPlayable {
  int64_t handle = 0;
};

// A behaviour placed on states and state machines of a controller; the animator
// raises its events as it enters, updates and leaves them. The engine raises each
// occurrence once, in the form without the controller.
class StateMachineBehaviour : public Object {
  KRODU_OBJECT(StateMachineBehaviour, Object)

 public:
  virtual void OnStateEnter(Animator*, const AnimatorStateInfo&, int) {}
  virtual void OnStateUpdate(Animator*, const AnimatorStateInfo&, int) {}
  virtual void OnStateExit(Animator*, const AnimatorStateInfo&, int) {}
  virtual void OnStateMove(Animator*, const AnimatorStateInfo&, int) {}
  virtual void OnStateIK(Animator*, const AnimatorStateInfo&, int) {}
  virtual void OnStateMachineEnter(Animator*, int) {}
  virtual void OnStateMachineExit(Animator*, int) {}
  virtual void OnStateEnter(Animator*, const AnimatorStateInfo&, int,
                            const AnimatorControllerPlayable&) {}
  virtual void OnStateUpdate(Animator*, const AnimatorStateInfo&, int,
                             const AnimatorControllerPlayable&) {}
  virtual void OnStateExit(Animator*, const AnimatorStateInfo&, int,
                           const AnimatorControllerPlayable&) {}
  virtual void OnStateMove(Animator*, const AnimatorStateInfo&, int,
                           const AnimatorControllerPlayable&) {}
  virtual void OnStateIK(Animator*, const AnimatorStateInfo&, int,
                         const AnimatorControllerPlayable&) {}
  virtual void OnStateMachineEnter(Animator*, int, const AnimatorControllerPlayable&) {}
  virtual void OnStateMachineExit(Animator*, int, const AnimatorControllerPlayable&) {}

 protected:
  StateMachineBehaviour() = default;
};

// A controller asset: states (each in a state machine, "" for the top one), the
// behaviours placed on them, and its clips. Each clip is also a state of its own name.
class AnimatorController final : public Object {
  KRODU_OBJECT(AnimatorController, Object)

 public:
  struct State {
    std::string name;
    std::string machine;  // the sub-state machine that holds it; "" for the top one
    float length = 1;
    bool loop = true;
    bool ikPass = false;
    std::vector<Ref<StateMachineBehaviour>> behaviours;
    Ref<AnimationClip> motion;  // when set, its length and wrap mode rule the state
  };
  struct StateMachine {
    std::string name;
    std::vector<Ref<StateMachineBehaviour>> behaviours;
  };
  AnimatorController() = default;
  std::vector<State> states;
  std::vector<StateMachine> machines;
  std::vector<Ref<AnimationClip>> animationClips;
};

// Plays the clips of the legacy animation system by name.
class Animation final : public Behaviour {
  KRODU_OBJECT(Animation, Behaviour)

 public:
  bool playAutomatically = true;
};

// Runs the state machine of an animation controller: one layer, played by state name.
// Each frame it advances the state's time by the frame step times `speed` and, when the
// state plays a clip, delivers the clip's events that the playhead passed: every event at
// a time t with previous time < t <= new time, once per pass (each loop of a looping clip,
// both ways of a ping-pong one), by method name to every component of its object.
class Animator final : public Behaviour {
  KRODU_OBJECT(Animator, Behaviour)

 public:
  float speed = 1;
  bool applyRootMotion = false;
  Ref<AnimatorController> runtimeAnimatorController;

  // Leaves the current state (and its state machine, when the new one is elsewhere)
  // and enters the named one: a state of the controller, else the first of its clips of
  // that name. `layer` is -1 (the animator's choice) or 0, its only layer;
  // `normalizedTime` is where the state starts, in state lengths. False, with nothing
  // changed, when there is no such state or layer.
  bool Play(const std::string& stateName, int layer = -1, float normalizedTime = 0);
  // The clip of the current state, or null.
  const Ref<AnimationClip>& currentClip() const { return clip_; }
  // Seconds into the current state (a looping clip keeps counting past its length).
  double time() const { return time_; }
  const AnimatorStateInfo& GetCurrentAnimatorStateInfo(int layer) const;
  // The behaviours of the controller of that type (or a subclass), states' first.
  std::vector<Ref<StateMachineBehaviour>> GetBehaviours(const TypeInfo& type) const;

 protected:
  void Update() override;

 private:
  const AnimatorController::State* Current() const;
  const AnimatorController::StateMachine* Machine(const std::string& name) const;
  void DeliverEvents(double from, double to, bool fromIncluded);
  int current_ = -1;  // index of the current state among the controller's, -1 for a clip's own
  AnimatorStateInfo info_;
  Ref<AnimationClip> clip_;
  double time_ = 0;
  bool atStart_ = false;  // the start time itself is still to be passed
  uint64_t plays_ = 0;    // a handler that plays another state ends the delivery
};

// Keeps its object at a weighted position of its sources.
class PositionConstraint final : public Behaviour {
  KRODU_OBJECT(PositionConstraint, Behaviour)

 public:
  float weight = 1;
  Vector3 translationOffset{};
};

// A skeletal 2D animation in the scene, drawn through a mesh renderer.
class SkeletalAnimation2D final : public Behaviour {
  KRODU_OBJECT(SkeletalAnimation2D, Behaviour)

 public:
  std::string animationName;
  bool loop = false;
  float timeScale = 1;
};

}  // namespace engine
