#pragma once

#include <string>
#include <vector>

#include "engine/anim/animation_curve.h"
#include "engine/core/component.h"

namespace engine {

// A call the animator makes when its clip's playback passes `time`: the method named
// `functionName` on every component of the animated object, with the event itself as
// the argument. It is an engine object so that a message can carry it.
class AnimationEvent final : public Object {
  KRODU_OBJECT(AnimationEvent, Object)

 public:
  AnimationEvent() = default;
  // A separate event with the same values.
  Ref<AnimationEvent> Clone() const;

  float time = 0;  // seconds into the clip
  std::string functionName;
  std::string stringParameter;
  float floatParameter = 0;
  int intParameter = 0;
  Ref<Object> objectReferenceParameter;
  SendMessageOptions messageOptions = SendMessageOptions::RequireReceiver;
};

// A clip asset. Clips are shared: every animator whose controller lists one plays the
// same object, so events added at run time are seen by all of them.
class AnimationClip final : public Object {
  KRODU_OBJECT(AnimationClip, Object)

 public:
  AnimationClip() = default;
  AnimationClip(std::string name, float length, float frameRate = 30,
                WrapMode wrapMode = WrapMode::Default);

  float frameRate = 30;
  float length = 0;  // seconds
  WrapMode wrapMode = WrapMode::Default;

  // Whether playback wraps round (Loop, PingPong) rather than stopping at an end.
  bool isLooping() const { return wrapMode == WrapMode::Loop || wrapMode == WrapMode::PingPong; }

  // The clip's own events, ordered by time (events of equal time in the order added).
  const std::vector<Ref<AnimationEvent>>& events() const { return events_; }
  // Replaces the list with copies of `events` (nulls skipped).
  void set_events(const std::vector<Ref<AnimationEvent>>& events);
  // Adds a copy of `event` after the events at or before its time; a null is ignored.
  void AddEvent(const AnimationEvent& event);
  void AddEvent(const Ref<AnimationEvent>& event) {
    if (event) AddEvent(*event);
  }

 private:
  void Insert(Ref<AnimationEvent> event);
  std::vector<Ref<AnimationEvent>> events_;
};

namespace lua {
// Engine.AnimationEvent, Engine.AnimationClip, Engine.WrapMode, Engine.SendMessageOptions,
// the controller's clip list and the animator's play forms. Runs once.
void BindAnimationClips();
}  // namespace lua

}  // namespace engine
