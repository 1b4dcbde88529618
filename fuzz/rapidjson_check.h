#pragma once

// A Lua state with the "rapidjson" module and one check, a Lua function of the input's
// bytes, that the rapidjson fuzz targets run on every input. A check that raises is a
// failure, printed with its message.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <lua.hpp>

#include "engine/lua/modules/modules.h"

class RapidJsonCheck {
 public:
  // `check` is a chunk that receives the module and returns the check.
  explicit RapidJsonCheck(const char* check) {
    luaL_openlibs(L);
    if (luaL_loadstring(L, check) != LUA_OK) Fail("the check does not compile");
    luaL_requiref(L, "rapidjson", engine::lua::OpenRapidJson, 0);
    if (lua_pcall(L, 1, 1, 0) != LUA_OK) Fail("the check does not start");
    check_ = luaL_ref(L, LUA_REGISTRYINDEX);
  }

  // Runs the check on one input; `collect` chooses a full collection afterwards instead of
  // one step.
  void Run(const uint8_t* data, size_t size, bool collect) {
    lua_settop(L, 0);
    lua_rawgeti(L, LUA_REGISTRYINDEX, check_);
    lua_pushlstring(L, reinterpret_cast<const char*>(data), size);
    if (lua_pcall(L, 1, 0, 0) != LUA_OK) Fail("check failed");
    lua_settop(L, 0);
    lua_gc(L, collect ? LUA_GCCOLLECT : LUA_GCSTEP, 0);
  }

 private:
  [[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s: %s\n", what, lua_isstring(L, -1) ? lua_tostring(L, -1) : "?");
    std::abort();
  }

  lua_State* L = luaL_newstate();
  int check_ = LUA_NOREF;
};
