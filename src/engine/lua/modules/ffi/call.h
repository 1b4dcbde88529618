#pragma once

// Calls from Lua into C through libffi, and callbacks from C into Lua through libffi
// closures.

#include <lua.hpp>

#include "engine/lua/modules/ffi/state.h"

namespace engine::lua::ffi {

// Calls the function (or function pointer) cdata at `fn` with the `nargs` Lua values from
// `first`; pushes the converted result and returns the number of results.
int CallCData(lua_State* L, State& S, int fn, int first, int nargs);

// Makes a C function pointer of function type `func` that runs the Lua function at `fn`.
void* CreateCallback(lua_State* L, State& S, const CType* func, int fn);

// cb:free() and cb:set(fn) on a callback cdata.
int CallbackFree(lua_State* L);
int CallbackSet(lua_State* L);

}  // namespace engine::lua::ffi
