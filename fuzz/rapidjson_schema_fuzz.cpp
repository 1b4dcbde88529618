// Compiles arbitrary JSON as a schema with rapidjson.SchemaDocument and validates documents
// against it: the schema itself, and one of every kind of value. A schema may be refused with
// an error; nothing else may go wrong.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <lua.hpp>

#include "engine/lua/modules/modules.h"

namespace {

constexpr const char* kCheck = R"(
  local rapidjson = ...
  local samples = {
    rapidjson.Document('[1,-2,2.5,1e300,"s","",[2,2],{"a":"x","b":[null]},true,null]'),
    rapidjson.Document('{"a":1,"b":"bb","c":[{"d":{}}],"e":null,"f":false}'),
    rapidjson.Document('"text"'),
  }
  return function(input)
    local doc = rapidjson.Document()
    if not doc:parse(input) then return end
    local made, schema = pcall(rapidjson.SchemaDocument, doc)
    if not made then
      if not tostring(schema):find('^rapidjson%.SchemaDocument: ') then error(schema, 0) end
      return
    end
    local validator = rapidjson.SchemaValidator(schema)
    for _, sample in ipairs(samples) do
      local ok, err = validator:validate(sample)
      if ok ~= true and (ok ~= false or type(err) ~= 'string') then error('bad result', 0) end
    end
    validator:validate(doc)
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
  // Collected at once: RapidJSON keeps its string pointers tagged in their upper bits, which
  // the leak checker does not see as pointers while the objects wait for the collector.
  lua_gc(h.L, LUA_GCCOLLECT);
  return 0;
}
