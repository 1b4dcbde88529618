#include "engine/lua/bind.h"
#include "script/lua_state_listener.h"
#include "toolkit/animation_event_listener.h"

namespace krodu {

void BindAnimationEvents() {
  static bool done = false;
  if (done) return;
  done = true;
  engine::lua::BindAnimationClips();

  using engine::AnimationClip;
  using engine::Animator;
  using engine::Ref;
  using engine::lua::Class;
  using engine::lua::LuaValue;
  using engine::lua::Varargs;
  using Listener = AnimationEventListener;
  using Callback = const AnimEventDelegate&;

  // OnAnimEvent stays the engine's: the scripts never call it.
  Class<Listener, engine::Behaviour>("AnimationEventListener")
      .Method("SetAnimator", &Listener::SetAnimator)
      .Method("AddEventListener",
              [](Listener& l, const AnimName& name, Callback cb) { l.AddEventListener(name, cb); })
      .Method("AddEventListener", [](Listener& l, const AnimName& name, int frame,
                                     Callback cb) { l.AddEventListener(name, frame, cb); })
      .Method("AddEventListener", [](Listener& l, const Ref<AnimationClip>& clip, int frame,
                                     Callback cb) { l.AddEventListener(clip, frame, cb); })
      .Method("RemoveEventListener", [](Listener& l, const AnimName& name,
                                        Callback cb) { l.RemoveEventListener(name, cb); })
      .Method("RemoveEventListener", [](Listener& l, const AnimName& name, int frame,
                                        Callback cb) { l.RemoveEventListener(name, frame, cb); })
      .Method("RemoveEvent", &Listener::RemoveEvent)
      .Method("ClearEvent", &Listener::ClearEvent)
      .Method("ClearAll", &Listener::ClearAll)
      .Method("OnDestroy", &Listener::OnDestroy);

  // In Lua an enumeration is an integer, so animator:Play(name, n) with a number is the wrap
  // mode form: the animator's own two-argument form (name, layer) is not bound.
  using AX = AnimatorExtend;
  auto nilGives = [](auto result) { return [result](LuaValue, Varargs) { return result; }; };
  Class<AnimatorExtend>("AnimatorExtend")
      .Extension("GetAnimationClip", &AX::GetAnimationClip)
      .Static("GetAnimationClip", nilGives(Ref<AnimationClip>()))
      .Extension("IsHaveAnimation", &AX::IsHaveAnimation)
      .Static("IsHaveAnimation", nilGives(false))
      .Extension("Play",
                 static_cast<void (*)(Animator*, const AnimName&, engine::WrapMode)>(&AX::Play))
      .Extension("Play", static_cast<void (*)(Animator*, const AnimName&, bool)>(&AX::Play))
      .Static("Play", [](LuaValue, Varargs) {})
      .Extension("AddAnimationCompleteListener", &AX::AddAnimationCompleteListener)
      .Extension("SetAnimationCompleteListener", &AX::SetAnimationCompleteListener)
      .Extension("RemoveAnimationCompleteListener", &AX::RemoveAnimationCompleteListener)
      .Extension("ClearAnimationCompleteListener", &AX::ClearAnimationCompleteListener)
      .Extension("AddAnimationListener", &AX::AddAnimationListener)
      .Extension("RemoveAnimationListener", &AX::RemoveAnimationListener)
      .Extension("ClearAnimationFrameListener", &AX::ClearAnimationFrameListener)
      .Extension("ClearAnimationListener", &AX::ClearAnimationListener)
      .Extension("ClearAllAnimationListeners", &AX::ClearAllAnimationListeners)
      .Extension("GetLuaStateMachineBehavior", &AX::GetLuaStateMachineBehavior)
      .Extension("GetLuaFullStateMachineBehavior", &AX::GetLuaFullStateMachineBehavior);
}

}  // namespace krodu
