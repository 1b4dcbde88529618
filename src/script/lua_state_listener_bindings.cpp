/*
 * Registers the state listener classes with Lua, in one call that builds three class bindings. The
 * base comes first and carries the operations on the callback lists; the two others name it as
 * their parent and add a static list of event names and the event methods. A script's call to an
 * event method passes through a small lambda into the C++ override of that name.
 */
#include "engine/anim/animation_marshal.h"
#include "engine/lua/bind.h"
#include "script/bindings.h"
#include "script/lua_state_listener.h"

namespace krodu {

using engine::lua::Class;

void BindLuaStateListeners() {
  using LL = LuaStateListener;
  Class<LL, engine::StateMachineBehaviour> listener("LuaStateListener");
  // RemoveLuaCallback has two overloads, so a bare member pointer would be ambiguous. Each cast
  // selects one: by event name and function with a bool result, or by function alone with an int
  // result.
  listener.Method("AddLuaCallback", &LL::AddLuaCallback)
      .Method("RemoveLuaCallback",
              static_cast<bool (LL::*)(const std::optional<std::string>&, const LuaFunction&)>(
                  &LL::RemoveLuaCallback))
      .Method("RemoveLuaCallback",
              static_cast<int (LL::*)(const LuaFunction&)>(&LL::RemoveLuaCallback))
      .Method("ClearEventLuaCallbacks", &LL::ClearEventLuaCallbacks)
      .Method("ClearAllLuaCallbacks", &LL::ClearAllLuaCallbacks)
      .Method("GetEventLuaCallbacks", &LL::GetEventLuaCallbacks)
      .Method("GetLuaFunctionField", &LL::GetLuaFunctionField)
      .Method("SetLuaFunctionField", &LL::SetLuaFunctionField)
      .Method("GetAllLuaFunctionFields", &LL::GetAllLuaFunctionFields);
  using Full = LuaFullStateMachineBehavior;
  using AI = engine::AnimatorStateInfo;
  using Anim = engine::Animator;
  Class<Full, LL> full("LuaFullStateMachineBehavior");
  // The lambda's deduced return type drops the reference, so a read hands over a copy of the
  // vector and not the shared one.
  full.StaticProperty("fieldNames", [] { return Full::FieldNames(); });
  // These lambdas call the overloads without a controller playable; the forms that take one are
  // not bound here.
  full.Method("OnStateEnter", [](Full& f, Anim* a, const AI& i, int l) { f.OnStateEnter(a, i, l); })
      .Method("OnStateUpdate",
              [](Full& f, Anim* a, const AI& i, int l) { f.OnStateUpdate(a, i, l); })
      .Method("OnStateExit", [](Full& f, Anim* a, const AI& i, int l) { f.OnStateExit(a, i, l); })
      .Method("OnStateMove", [](Full& f, Anim* a, const AI& i, int l) { f.OnStateMove(a, i, l); })
      .Method("OnStateIK", [](Full& f, Anim* a, const AI& i, int l) { f.OnStateIK(a, i, l); })
      .Method("OnStateMachineEnter", [](Full& f, Anim* a, int h) { f.OnStateMachineEnter(a, h); })
      .Method("OnStateMachineExit", [](Full& f, Anim* a, int h) { f.OnStateMachineExit(a, h); });
  using Four = LuaStateMachineBehavior;
  // Binds just the events this class overrides: no update, move or IK.
  Class<Four, LL>("LuaStateMachineBehavior")
      .StaticProperty("fieldNames", [] { return Four::FieldNames(); })
      .Method("OnStateEnter", [](Four& f, Anim* a, const AI& i, int l) { f.OnStateEnter(a, i, l); })
      .Method("OnStateExit", [](Four& f, Anim* a, const AI& i, int l) { f.OnStateExit(a, i, l); })
      .Method("OnStateMachineEnter", [](Four& f, Anim* a, int h) { f.OnStateMachineEnter(a, h); })
      .Method("OnStateMachineExit", [](Four& f, Anim* a, int h) { f.OnStateMachineExit(a, h); });
}

}  // namespace krodu
