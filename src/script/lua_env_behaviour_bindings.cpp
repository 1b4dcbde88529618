#include "engine/lua/bind.h"
#include "script/bindings.h"
#include "script/lua_env_behaviour.h"

namespace krodu {

using engine::lua::Class;

void BindLuaEnvBehaviour() {
  Class<LuaEnvBehaviour, engine::Behaviour>("LuaEnvBehaviour")
      .Method("LuaGC", &LuaEnvBehaviour::LuaGC)
      .Property("MaxCheckPerTick", &LuaEnvBehaviour::MaxCheckPerTick)
      .Method("ObjectCountInPool", &LuaEnvBehaviour::ObjectCountInPool)
      .Method("ReverseMapCount", &LuaEnvBehaviour::ReverseMapCount)
      .Method("DumpReverseMapDetails", &LuaEnvBehaviour::DumpReverseMapDetails)
      .Method("EnableDelegateBridgeTrack", &LuaEnvBehaviour::EnableDelegateBridgeTrack)
      .Method("DumpAliveDelegateBridges", &LuaEnvBehaviour::DumpAliveDelegateBridges);
}

}  // namespace krodu
