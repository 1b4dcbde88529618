/*
 * Supplies the anim area's kinds and their serialized fields as two functions that AnimKinds hands
 * over together.
 */
#include "engine/anim/kinds.h"

#include "engine/anim/animation.h"
#include "engine/anim/animation_clip.h"
#include "engine/core/fields.h"

namespace engine {

namespace {

void ListAnimKinds() {
  ListKindsOf<Animation, StateMachineBehaviour, AnimatorController, Animator, PositionConstraint,
              SkeletalAnimation2D, AnimationClip, AnimationEvent>();
}

// The strings are the serialized names, so a renamed member should keep its string. Four of the
// eight kinds listed above get fields here.
void AddAnimFields() {
  Fields::Register<Animation>().Field("playAutomatically", &Animation::playAutomatically);
  Fields::Register<Animator>()
      .Field("speed", &Animator::speed)
      .Field("applyRootMotion", &Animator::applyRootMotion)
      .Field("runtimeAnimatorController", &Animator::runtimeAnimatorController);
  Fields::Register<PositionConstraint>()
      .Field("weight", &PositionConstraint::weight)
      .Field("translationOffset", &PositionConstraint::translationOffset);
  Fields::Register<SkeletalAnimation2D>()
      .Field("animationName", &SkeletalAnimation2D::animationName)
      .Field("loop", &SkeletalAnimation2D::loop)
      .Field("timeScale", &SkeletalAnimation2D::timeScale);
}

}  // namespace

// Passes both functions uncalled: nothing is listed or registered until the receiver runs them.
KindArea AnimKinds() {
  return {.list = ListAnimKinds, .fields = AddAnimFields};
}

}  // namespace engine
