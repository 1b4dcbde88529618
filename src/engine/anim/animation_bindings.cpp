/*
 * Registers the animation components, the animator, its controller and its state record as Lua
 * classes. BindAnimationClips runs this function before it adds its own members to the controller
 * and animator classes.
 */
#include "engine/anim/animation.h"
#include "engine/anim/kinds.h"
#include "engine/lua/bind.h"

namespace engine::lua {

void BindAnimationKinds() {
  // The initialiser of a function-local static runs on the first call only, so later calls
  // register nothing again.
  static const bool bound = [] {
    Class<Animation, Behaviour>("Engine.Animation");
    Class<StateMachineBehaviour, Object>("Engine.StateMachineBehaviour");
    Class<AnimatorController, Object>("Engine.AnimatorController");
    Class<AnimatorStateInfo>("Engine.AnimatorStateInfo")
        .ReadOnlyField("fullPathHash", &AnimatorStateInfo::fullPathHash)
        .ReadOnlyField("shortNameHash", &AnimatorStateInfo::shortNameHash)
        .ReadOnlyField("tagHash", &AnimatorStateInfo::tagHash)
        .ReadOnlyField("normalizedTime", &AnimatorStateInfo::normalizedTime)
        .ReadOnlyField("length", &AnimatorStateInfo::length)
        .ReadOnlyField("speed", &AnimatorStateInfo::speed)
        .ReadOnlyField("loop", &AnimatorStateInfo::loop)
        .Method("IsName",
                [](const AnimatorStateInfo& i, std::string_view n) { return i.IsName(n); });
    // A member pointer carries no default arguments, so this form of Play needs the name, layer
    // and normalized time.
    Class<Animator, Behaviour>("Engine.Animator")
        .Field("speed", &Animator::speed)
        .Field("applyRootMotion", &Animator::applyRootMotion)
        .Method("Play", &Animator::Play)
        .Method("GetBehaviours",
                [](const Animator& a, const TypeInfo* type) {
                  // GetBehaviours takes a reference, so a null type is answered here with an empty
                  // list.
                  return type ? a.GetBehaviours(*type) : std::vector<Ref<StateMachineBehaviour>>{};
                })
        .Static("StringToHash", [](std::string_view name) { return StringToHash(name); });
    Class<PositionConstraint, Behaviour>("Engine.PositionConstraint");
    Class<SkeletalAnimation2D, Behaviour>("Engine.SkeletalAnimation2D");
    return true;
  }();
  (void)bound;
}

}  // namespace engine::lua
