#include <memory>
#include <string>
#include <vector>

#include "engine/anim/animation.h"
#include "engine/anim/animation_clip.h"
#include "engine/anim/kinds.h"
#include "engine/lua/bind.h"

namespace engine::lua {

void BindAnimationClips() {
  static bool done = false;
  if (done) return;
  done = true;
  BindAnimationKinds();  // the animator and its controller: this adds to them
  Enum<WrapMode>("Engine.WrapMode", {{"Default", WrapMode::Default},
                                     {"Once", WrapMode::Once},
                                     {"Clamp", WrapMode::Clamp},
                                     {"Loop", WrapMode::Loop},
                                     {"PingPong", WrapMode::PingPong},
                                     {"ClampForever", WrapMode::ClampForever}});
  Enum<SendMessageOptions>("Engine.SendMessageOptions",
                           {{"RequireReceiver", SendMessageOptions::RequireReceiver},
                            {"DontRequireReceiver", SendMessageOptions::DontRequireReceiver}});
  Class<AnimationEvent, Object>("Engine.AnimationEvent")
      .Factory([] { return std::make_shared<AnimationEvent>(); })
      .Field("time", &AnimationEvent::time)
      .Field("functionName", &AnimationEvent::functionName)
      .Field("stringParameter", &AnimationEvent::stringParameter)
      .Field("floatParameter", &AnimationEvent::floatParameter)
      .Field("intParameter", &AnimationEvent::intParameter)
      .Field("objectReferenceParameter", &AnimationEvent::objectReferenceParameter)
      .Field("messageOptions", &AnimationEvent::messageOptions);
  Class<AnimationClip, Object>("Engine.AnimationClip")
      .Factory([] { return std::make_shared<AnimationClip>(); })
      .Field("frameRate", &AnimationClip::frameRate)
      .Field("length", &AnimationClip::length)
      .Field("wrapMode", &AnimationClip::wrapMode)
      .Property("isLooping", &AnimationClip::isLooping)
      // Copies, as the clip's own stay in time order only while the clip changes them.
      .Property(
          "events",
          [](const AnimationClip& c) {
            std::vector<Ref<AnimationEvent>> copies;
            for (const auto& e : c.events()) copies.push_back(e->Clone());
            return copies;
          },
          &AnimationClip::set_events)
      .Method("AddEvent", [](AnimationClip& c, const Ref<AnimationEvent>& e) { c.AddEvent(e); });
  Class<AnimatorController, Object>("Engine.AnimatorController")
      .Field("animationClips", &AnimatorController::animationClips);
  // The full form (name, layer, normalized time) is bound with the animator's other members.
  Class<Animator, Behaviour>("Engine.Animator")
      .Method("Play", [](Animator& a, const std::string& name) { return a.Play(name); })
      .Field("runtimeAnimatorController", &Animator::runtimeAnimatorController);
}

}  // namespace engine::lua
