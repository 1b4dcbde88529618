// Feeds arbitrary bytes to rapidjson.decode and to Document:parse. Both must accept the same
// texts; whatever decodes must encode, decode again and re-encode to the same text (keys
// sorted, so table order does not matter), and the document must hold and write that value.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <lua.hpp>

#include "engine/lua/modules/modules.h"

namespace {

constexpr const char* kCheck = R"(
  local rapidjson = ...
  local sorted = {sort_keys = true}
  local function agree(a, b, what)
    if a ~= b then error(what .. ':\n' .. tostring(a) .. '\n' .. tostring(b), 0) end
  end
  local function decoded(text, what)
    local value, err = rapidjson.decode(text)
    if value == nil then error(what .. ': ' .. err, 0) end
    return value
  end
  return function(input)
    local value, err = rapidjson.decode(input)
    if value == nil and type(err) ~= 'string' then error('decode failed without a message', 0) end
    local doc = rapidjson.Document()
    local parsed, perr = doc:parse(input)
    agree(value == nil, parsed == nil, 'decode and Document:parse disagree')
    if value == nil then
      agree(err, perr, 'decode and Document:parse give different reasons')
      return
    end
    local text = rapidjson.encode(value, sorted)
    local again = decoded(text, 'encoded text does not decode')
    agree(text, rapidjson.encode(again, sorted), 're-encoding changed the text')
    agree(text, rapidjson.encode(doc:get(''), sorted), 'the document holds another value')
    local written = decoded(doc:stringify(), 'the document wrote bad text')
    agree(text, rapidjson.encode(written, sorted), 'the document wrote another value')
  end
)";

struct Harness {
  lua_State* L = luaL_newstate();
  int check = LUA_NOREF;

  Harness() {
    luaL_openlibs(L);
    if (luaL_loadstring(L, kCheck) != LUA_OK) Fail("the check does not compile");
    luaL_requiref(L, "rapidjson", engine::lua::OpenRapidJson, 0);
    if (lua_pcall(L, 1, 1, 0) != LUA_OK) Fail("the check does not start");
    check = luaL_ref(L, LUA_REGISTRYINDEX);
  }

  [[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s: %s\n", what, lua_isstring(L, -1) ? lua_tostring(L, -1) : "?");
    std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness h;
  lua_settop(h.L, 0);
  lua_rawgeti(h.L, LUA_REGISTRYINDEX, h.check);
  lua_pushlstring(h.L, reinterpret_cast<const char*>(data), size);
  if (lua_pcall(h.L, 1, 0, 0) != LUA_OK) h.Fail("check failed");
  lua_settop(h.L, 0);
  lua_gc(h.L, LUA_GCSTEP, 0);
  return 0;
}
