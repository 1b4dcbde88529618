#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/anim/animation.h"
#include "engine/lua/marshal.h"
#include "engine/lua/value.h"

namespace krodu {

class LuaStateMachineBehavior;
class LuaFullStateMachineBehavior;

using AnimName = std::optional<std::string>;

// The callback kind of clip events: it takes the event that fired. One value holds any
// number of callbacks, called in the order they were added; a null value holds none.
// A script function is equal to itself (raw equality, whatever handle holds it); a C++
// function is equal only to copies of the delegate made from it.
class AnimEventDelegate {
 public:
  using Function = std::function<void(const engine::Ref<engine::AnimationEvent>&)>;

  AnimEventDelegate() = default;
  explicit AnimEventDelegate(engine::lua::LuaFunction function);
  explicit AnimEventDelegate(Function function);

  explicit operator bool() const { return !callbacks_.empty(); }
  size_t size() const { return callbacks_.size(); }
  // Appends the other's callbacks.
  void Add(const AnimEventDelegate& other);
  // Removes the last run of the other's callbacks; false when this holds no such run.
  bool Remove(const AnimEventDelegate& other);
  // Calls each callback in turn. An error from one ends the call and goes to the caller;
  // a script function whose environment is gone is skipped.
  void Invoke(const engine::Ref<engine::AnimationEvent>& event) const;

 private:
  struct Callback {
    std::shared_ptr<const Function> native;  // its address is the callback's identity
    engine::lua::LuaFunction script;
    bool SameAs(const Callback& other) const;
  };
  std::vector<Callback> callbacks_;
};

// Routes the run-time events that it adds to the clips of an animator's controller to
// the callbacks registered per event key. Clips are shared by every animator of a
// controller, so each event names the object that added it and other objects' events
// are ignored here. A key is in the map exactly while the clip carries this object's
// event for it.
class AnimationEventListener final : public engine::Behaviour {
  KRODU_OBJECT(AnimationEventListener, engine::Behaviour)

 public:
  // The callbacks of one key.
  class AnimationEventData {
   public:
    AnimEventDelegate animEventAction;

    void AddListener(const AnimEventDelegate& callback) { animEventAction.Add(callback); }
    // Drops the most recent registration of an equal callback.
    void RemoveListener(const AnimEventDelegate& callback) { animEventAction.Remove(callback); }
    void Invoke(const engine::Ref<engine::AnimationEvent>& event) const;
    bool Empty() const { return !animEventAction; }
    void Clear() { animEventAction = AnimEventDelegate(); }
  };

  // The name of the events this listener adds.
  static constexpr const char* kFunctionName = "OnAnimEvent";
  // "{clip}_#@@#_{frame}": the key of a clip's frame (-1 and below: its end).
  static std::string EventKey(std::string_view clipName, int frameIndex);
  // Whether `key` is one of the keys of the clip named exactly `clipName`.
  static bool IsKeyOfClip(std::string_view key, std::string_view clipName);
  // Seconds into the clip of a frame: frame / frame rate, or the clip's length for a
  // negative frame.
  static float EventTime(const engine::AnimationClip& clip, int frameIndex);

  AnimationEventListener() = default;

  engine::Ref<engine::Animator> animator;
  std::unordered_map<std::string, AnimationEventData> animationEventDataMap;

  void SetAnimator(engine::Ref<engine::Animator> value) { animator = std::move(value); }
  void AddEventListener(const AnimName& animName, const AnimEventDelegate& callback);
  void AddEventListener(const AnimName& animName, int frameIndex,
                        const AnimEventDelegate& callback);
  void AddEventListener(const engine::Ref<engine::AnimationClip>& clip, int frameIndex,
                        const AnimEventDelegate& callback);
  void RemoveEventListener(const AnimName& animName, const AnimEventDelegate& callback);
  void RemoveEventListener(const AnimName& animName, int frameIndex,
                           const AnimEventDelegate& callback);
  void RemoveEvent(const AnimName& animName, int frameIndex);
  // Drops every key of the clip named exactly `animName` (not those of clips whose names
  // merely contain it), then, when any was dropped, all this object's events on the
  // clips of that name.
  void ClearEvent(const AnimName& animName);
  void ClearAll();
  // The entry of the events this listener adds.
  void OnAnimEvent(const engine::Ref<engine::AnimationEvent>& event);
  void OnDestroy() override { ClearAll(); }

 protected:
  void Awake() override;
  bool OnMessage(std::string_view message, const engine::MessageArg& arg) override;
  // A listener destroyed before it ever woke gets no destroy event; its events go anyway.
  void OnObjectDestroyed() override;

 private:
  bool IsOwnEvent(const engine::AnimationEvent& event) const;
  // Rewrites the event list of every controller clip named `clipName` without the events
  // `drop` picks; a clip that loses none is left as it is. Raises without a controller.
  template <class Drop>
  void Strip(const std::string& clipName, Drop drop);
  template <class Drop>
  static void StripClip(engine::AnimationClip& clip, Drop drop);
};

// Operations the scripts call on an animator as if they were methods: playing clips by
// name and listening for their frames and ends through the object's listener.
class AnimatorExtend {
 public:
  using Animator = engine::Animator;

  // Tolerant: null for a null or destroyed animator.
  static engine::Ref<engine::AnimationClip> GetAnimationClip(Animator* self,
                                                             const AnimName& animName);
  static bool IsHaveAnimation(Animator* self, const AnimName& animName);
  static void Play(Animator* self, const AnimName& animName, engine::WrapMode wrapMode);
  static void Play(Animator* self, const AnimName& animName, bool loop);
  static void AddAnimationCompleteListener(Animator* self, const AnimName& animName,
                                           const AnimEventDelegate& callback);
  static void SetAnimationCompleteListener(Animator* self, const AnimName& animName,
                                           const AnimEventDelegate& callback);
  static void RemoveAnimationCompleteListener(Animator* self, const AnimName& animName,
                                              const AnimEventDelegate& callback);
  static void ClearAnimationCompleteListener(Animator* self, const AnimName& animName);
  static void AddAnimationListener(Animator* self, const AnimName& animName, int frameIndex,
                                   const AnimEventDelegate& callback);
  static void RemoveAnimationListener(Animator* self, const AnimName& animName, int frameIndex,
                                      const AnimEventDelegate& callback);
  static void ClearAnimationFrameListener(Animator* self, const AnimName& animName, int frameIndex);
  static void ClearAnimationListener(Animator* self, const AnimName& animName);
  static void ClearAllAnimationListeners(Animator* self);
  static engine::Ref<LuaStateMachineBehavior> GetLuaStateMachineBehavior(Animator* self);
  static engine::Ref<LuaFullStateMachineBehavior> GetLuaFullStateMachineBehavior(Animator* self);

 private:
  // The object's listener, made when missing (with its animator set to `self`) if `add`.
  static engine::Ref<AnimationEventListener> Listener(Animator* self, bool add, const char* what);
};

// AnimatorExtend, AnimationEventListener and the engine's clip classes, for the scripts.
void BindAnimationEvents();

}  // namespace krodu

namespace engine::lua {

// A script function becomes a delegate of that one function; nil the null delegate.
template <>
struct Traits<krodu::AnimEventDelegate> {
  static int Score(lua_State* L, int i) { return Traits<LuaFunction>::Score(L, i); }
  static krodu::AnimEventDelegate Get(lua_State* L, int i) {
    LuaFunction f = Traits<LuaFunction>::Get(L, i);
    return f ? krodu::AnimEventDelegate(std::move(f)) : krodu::AnimEventDelegate();
  }
};

}  // namespace engine::lua
