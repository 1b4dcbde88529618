// Feeds arbitrary bytes to rapidjson.decode; whatever decodes must encode, decode again and
// re-encode to the same text (keys sorted, so table order does not matter).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <lua.hpp>

#include "engine/lua/modules/modules.h"

namespace {

struct Harness {
  lua_State* L = luaL_newstate();
  int decode = LUA_NOREF;
  int encode = LUA_NOREF;
  int options = LUA_NOREF;

  Harness() {
    luaL_openlibs(L);
    luaL_requiref(L, "rapidjson", engine::lua::OpenRapidJson, 0);
    lua_getfield(L, -1, "decode");
    decode = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_getfield(L, -1, "encode");
    encode = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pop(L, 1);
    lua_createtable(L, 0, 1);
    lua_pushboolean(L, 1);
    lua_setfield(L, -2, "sort_keys");
    options = luaL_ref(L, LUA_REGISTRYINDEX);
  }
};

[[noreturn]] void Fail(lua_State* L, const char* what) {
  std::fprintf(stderr, "%s: %s\n", what, lua_isstring(L, -1) ? lua_tostring(L, -1) : "?");
  std::abort();
}

// Calls decode on the value at the top, replacing it by the result; false when rejected.
bool Decode(Harness& h) {
  lua_rawgeti(h.L, LUA_REGISTRYINDEX, h.decode);
  lua_insert(h.L, -2);
  if (lua_pcall(h.L, 1, 2, 0) != LUA_OK) Fail(h.L, "decode raised an error");
  if (lua_isnil(h.L, -2)) {
    if (!lua_isstring(h.L, -1)) Fail(h.L, "decode failed without a message");
    lua_pop(h.L, 2);
    return false;
  }
  lua_pop(h.L, 1);
  return true;
}

// Replaces the value at the top by its encoding; every decoded value must be encodable.
void Encode(Harness& h) {
  lua_rawgeti(h.L, LUA_REGISTRYINDEX, h.encode);
  lua_insert(h.L, -2);
  lua_rawgeti(h.L, LUA_REGISTRYINDEX, h.options);
  if (lua_pcall(h.L, 2, 1, 0) != LUA_OK) Fail(h.L, "encode of a decoded value failed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness h;
  lua_settop(h.L, 0);
  lua_pushlstring(h.L, reinterpret_cast<const char*>(data), size);
  if (Decode(h)) {
    Encode(h);
    lua_pushvalue(h.L, -1);  // keep the first text
    if (!Decode(h)) Fail(h.L, "encoded text does not decode");
    Encode(h);
    size_t n1 = 0, n2 = 0;
    const char* first = lua_tolstring(h.L, 1, &n1);
    const char* second = lua_tolstring(h.L, 2, &n2);
    if (std::string_view(first, n1) != std::string_view(second, n2)) {
      Fail(h.L, "re-encoding changed the text");
    }
  }
  lua_settop(h.L, 0);
  lua_gc(h.L, LUA_GCSTEP, 0);
  return 0;
}
