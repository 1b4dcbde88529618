#pragma once

#include "engine/lua/class_binding.h"
#include "engine/lua/lua.h"

namespace engine::lua {

// The userdata that stands for an object in Lua. Its one user value is free for
// the scripts' own use (the user-value function sets it).
struct Proxy {
  int slot;
  const ClassBinding* cls;
};

// The proxy at `index`, or null when the value is no proxy of ours.
Proxy* ToProxy(lua_State* L, int index);
// Pushes the metatable of a class's proxies, made on first use.
void PushProxyMetatable(lua_State* L, const ClassBinding* cls);
// Calls a member with the arguments first..first+n-1; a C++ error becomes a Lua error.
int CallMember(lua_State* L, const Member& member, int first, int n);
// Builds the class tables of every registered class in the global table.
void InstallClassTables(lua_State* L);

}  // namespace engine::lua
