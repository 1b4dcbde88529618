#include "engine/anim/animation_clip.h"

#include <algorithm>

namespace engine {

KRODU_DEFINE_TYPE(AnimationEvent, "Engine.AnimationEvent")
KRODU_DEFINE_TYPE(AnimationClip, "Engine.AnimationClip")

Ref<AnimationEvent> AnimationEvent::Clone() const {
  auto copy = std::make_shared<AnimationEvent>();
  copy->time = time;
  copy->functionName = functionName;
  copy->stringParameter = stringParameter;
  copy->floatParameter = floatParameter;
  copy->intParameter = intParameter;
  copy->objectReferenceParameter = objectReferenceParameter;
  copy->messageOptions = messageOptions;
  return copy;
}

AnimationClip::AnimationClip(std::string name, float length, float frameRate, WrapMode wrapMode)
    : Object(std::move(name)), frameRate(frameRate), length(length), wrapMode(wrapMode) {}

void AnimationClip::Insert(Ref<AnimationEvent> event) {
  auto at =
      std::upper_bound(events_.begin(), events_.end(), event->time,
                       [](float time, const Ref<AnimationEvent>& e) { return time < e->time; });
  events_.insert(at, std::move(event));
}

void AnimationClip::set_events(const std::vector<Ref<AnimationEvent>>& events) {
  // Copied first: `events` may be this clip's own list.
  std::vector<Ref<AnimationEvent>> copies;
  copies.reserve(events.size());
  for (const auto& e : events)
    if (e) copies.push_back(e->Clone());
  events_.clear();
  for (auto& e : copies) Insert(std::move(e));
}

void AnimationClip::AddEvent(const AnimationEvent& event) {
  Insert(event.Clone());
}

}  // namespace engine
