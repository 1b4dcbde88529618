#include "engine/lua/bind.h"
#include "script/bindings.h"
#include "script/lua_behaviour.h"

namespace krodu {

using engine::lua::Class;

void BindLuaBehaviours() {
  using engine::lua::Varargs;
  auto forwarder = [](const char* key) {
    return [key](LuaBehaviourBase& b, Varargs args) { b.ForwardValues(key, args.values); };
  };
  Class<LuaBehaviourBase, engine::Behaviour>("LuaBehaviourBase")
      .Field("Name", &LuaBehaviourBase::Name)
      .Method("AttachLuaBehavior", &LuaBehaviourBase::AttachLuaBehavior)
      .Method("InitAllLuaFunction", &LuaBehaviourBase::InitAllLuaFunction)
      .Method("SetLuaCallback", &LuaBehaviourBase::SetLuaCallback)
      .Method("GetLuaCallback", &LuaBehaviourBase::GetLuaCallback)
      .Method("GetLuaInstance", &LuaBehaviourBase::GetLuaInstance)
      .Method("Awake", &LuaBehaviourBase::Awake)
      .Method("Start", &LuaBehaviourBase::Start)
      .Method("OnDisable", &LuaBehaviourBase::OnDisable)
      .Method("OnEnable", &LuaBehaviourBase::OnEnable)
      .Method("OnApplicationFocus", &LuaBehaviourBase::OnApplicationFocus)
      .Method("OnApplicationPause", &LuaBehaviourBase::OnApplicationPause)
      .Method("OnApplicationQuit", &LuaBehaviourBase::OnApplicationQuit)
      .Method("OnBecameInvisible", &LuaBehaviourBase::OnBecameInvisible)
      .Method("OnBecameVisible", &LuaBehaviourBase::OnBecameVisible)
      .Method("OnTransformChildrenChanged", &LuaBehaviourBase::OnTransformChildrenChanged)
      .Method("OnTransformParentChanged", &LuaBehaviourBase::OnTransformParentChanged)
      .Method("OnValidate", &LuaBehaviourBase::OnValidate)
      .Method("OnDestroy", &LuaBehaviourBase::OnDestroy)
      .Method("OnAnimatorEvent", &LuaBehaviourBase::OnAnimatorEvent);
  Class<LuaBehaviour, LuaBehaviourBase>("LuaBehaviour")
      .Field("updateInterval", &LuaBehaviour::updateInterval)
      .Field("lastUpdateTime", &LuaBehaviour::lastUpdateTime)
      .Field("lateUpdateInterval", &LuaBehaviour::lateUpdateInterval)
      .Field("lastLateUpdateTime", &LuaBehaviour::lastLateUpdateTime)
      .Method("GetHostBehavior", &LuaBehaviour::GetHostBehavior)
      .Method("Update", &LuaBehaviour::Update)
      .Method("LateUpdate", &LuaBehaviour::LateUpdate)
      .Method("FixedUpdate", &LuaBehaviour::FixedUpdate);
  Class<LuaBehaviourCut1, LuaBehaviourBase>("LuaBehaviourCut1");
  Class<LuaBehaviourCut2, LuaBehaviourBase>("LuaBehaviourCut2");
  {
    Class<LuaFullBehaviour, LuaBehaviour> full("LuaFullBehaviour");
    for (const char* key : LuaFullBehaviour::AddedKeys()) full.Method(key, forwarder(key));
  }
}

}  // namespace krodu
