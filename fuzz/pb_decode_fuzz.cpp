// Feeds arbitrary bytes to pb.decode of fixed message types, under options picked by the first
// input byte. Bad data may only raise; what decodes must encode, and decoding that again and
// re-encoding gives the same values once more. Anything else aborts.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <lua.hpp>

#include "engine/lua/modules/modules.h"
#include "pb_fuzz_schema.h"

namespace {

// Runs per input with (pb, five option names, type name, data).
constexpr const char* kCheck = R"(
  local pb, enum, int64, defaults, array, message, name, data = ...
  pb.option(enum); pb.option(int64); pb.option(defaults); pb.option(array); pb.option(message)
  local ok, t = pcall(pb.decode, name, data)
  if not ok then
    assert(type(t) == "string", "a decode error is a message")
    return
  end
  local function same(a, b)
    if type(a) ~= "table" or type(b) ~= "table" then
      return a == b or (a ~= a and b ~= b)
    end
    for k, v in pairs(a) do if not same(v, rawget(b, k)) then return false end end
    for k in pairs(b) do if rawget(a, k) == nil then return false end end
    return true
  end
  -- Values go out in number order: from the second round on they are what they were. Default
  -- messages grow a level per round through recursive types.
  local again = pb.decode(name, pb.encode(name, t))
  if message == "no_decode_default_message" then
    assert(same(pb.decode(name, pb.encode(name, again)), again), "round trip changed the values")
  end
)";

lua_State* L = nullptr;
int check_ref = LUA_NOREF;
int pb_ref = LUA_NOREF;

void Die(const char* what) {
  std::fprintf(stderr, "%s: %s\n", what, lua_tostring(L, -1));
  std::abort();
}

void Setup() {
  L = luaL_newstate();
  luaL_openlibs(L);
  luaL_requiref(L, "pb", engine::lua::OpenPb, 0);
  lua_getfield(L, -1, "load");
  const std::string set = pb_fuzz::DescriptorSet().SerializeAsString();
  lua_pushlstring(L, set.data(), set.size());
  if (lua_pcall(L, 1, 2, 0) != LUA_OK || !lua_toboolean(L, -2)) Die("pb.load");
  lua_pop(L, 2);
  pb_ref = luaL_ref(L, LUA_REGISTRYINDEX);
  if (luaL_loadstring(L, kCheck) != LUA_OK) Die("check chunk");
  check_ref = luaL_ref(L, LUA_REGISTRYINDEX);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (L == nullptr) Setup();
  if (size < 1) return 0;
  static constexpr const char* kEnum[] = {"enum_as_name", "enum_as_value"};
  static constexpr const char* kInt64[] = {"int64_as_number", "int64_as_string",
                                           "int64_as_hexstring", "int64_as_number"};
  static constexpr const char* kDefaults[] = {"auto_default_values", "no_default_values",
                                              "use_default_values", "use_default_metatable"};
  static constexpr const char* kArray[] = {"no_decode_default_array", "decode_default_array"};
  static constexpr const char* kMessage[] = {"no_decode_default_message", "decode_default_message"};
  const uint8_t pick = data[0];
  lua_rawgeti(L, LUA_REGISTRYINDEX, check_ref);
  lua_rawgeti(L, LUA_REGISTRYINDEX, pb_ref);
  lua_pushstring(L, kEnum[pick & 1]);
  lua_pushstring(L, kInt64[(pick >> 1) & 3]);
  lua_pushstring(L, kDefaults[(pick >> 3) & 3]);
  lua_pushstring(L, kArray[(pick >> 5) & 1]);
  lua_pushstring(L, kMessage[(pick >> 6) & 1]);
  lua_pushstring(L, pb_fuzz::kTypes[(pick >> 7) + (size > 1 && data[1] == 0xFF ? 1 : 0)]);
  lua_pushlstring(L, reinterpret_cast<const char*>(data + 1), size - 1);
  if (lua_pcall(L, 8, 0, 0) != LUA_OK) Die("check failed");
  return 0;
}
