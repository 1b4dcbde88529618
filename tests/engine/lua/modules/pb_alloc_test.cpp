// pb.encode and pb.decode allocate nothing of their own once warm: buffers, plans and scratch
// are kept, and only Lua's allocator (not counted here) makes the strings and tables.
// Global operator new is counted as the benchmarks count it.

#include <gtest/gtest.h>

#include <string>

#include <lua.hpp>

#include "allocation_counter.h"
#include "engine/lua/modules/modules.h"
#include "support/lua_chunk.h"
#include "support/pb_fixtures.h"

namespace {

// Defines round(options...) in the state: sets the options, then encodes and decodes a
// record, a message of every container, and a proto2 one.
constexpr const char* kSetup = R"(
  local pb = require "pb"
  assert(pb.load(schema))
  local player = {
    player_id = 76561198012345678, name = "Aldric", level = 57, gold = "#987654321",
    health = 812.5, faction = "FACTION_RED", online = true, inventory = {1, 2, 300},
    position = {x = 1, y = 2, z = 3}, stats = {strength = 18, luck = 7}, avatar = "\0\1\2",
  }
  local holder = {
    packed_ints = {1, -2, 3}, plain_ints = {4, 5}, names = {"a", "b"},
    items = {{id = 1, label = "one"}, {id = 2, child = {id = 3}}}, colors = {"RED", 3},
    counts = {a = 1, b = 2}, by_id = {[5] = {label = "five"}}, flags = {[true] = "yes"},
    inner = {id = 9}, text = "chosen", maybe = 0, zigzags = {-1, 1}, palette = {x = "RED"},
  }
  local settings = {volume = 1, title = "t", mode = "ON", unpacked = {1, 2}, packed = {3},
                    slot = {weight = 4}, next = {big = 5}}
  local cases = {{"game.PlayerState", player}, {"test.Holder", holder}, {"legacy.Settings", settings}}
  function round(...)
    for _, option in ipairs({...}) do pb.option(option) end
    for _, case in ipairs(cases) do
      local bytes = pb.encode(case[1], case[2])
      assert(type(pb.decode(case[1], bytes)) == "table")
      assert(pb.unpack(case[1], bytes) ~= false)
    end
  end
  pb.hook("test.Inner", function(t) t.hooked = true end)
  pb.encode_hook("test.Color", function(v) return v end)
)";

TEST(PbAllocations, WarmEncodeAndDecodeAllocateNothing) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  luaL_requiref(L, "pb", engine::lua::OpenPb, 0);
  lua_pop(L, 1);
  const std::string schema = testing_support::ReadPbFixture("pb_test.pb");
  lua_pushlstring(L, schema.data(), schema.size());
  lua_setglobal(L, "schema");
  ASSERT_TRUE(testing_support::RunChunk(L, kSetup));

  const char* const kOptions[] = {
      "round()",
      "round('use_default_values', 'int64_as_string', 'enum_as_value')",
      "round('use_default_metatable', 'decode_default_array', 'decode_default_message')",
      "round('no_default_values', 'enable_hooks', 'enable_enchooks', 'int64_as_hexstring')",
  };
  for (const char* chunk : kOptions) {
    ASSERT_EQ(luaL_loadstring(L, chunk), LUA_OK);
    const auto run = [L] {
      lua_pushvalue(L, -1);
      const bool ok = lua_pcall(L, 0, 0, 0) == LUA_OK;
      if (!ok) ADD_FAILURE() << lua_tostring(L, -1);
      return ok;
    };
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(run());  // warm up
    const uint64_t before = bench::Allocations();
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(run());
    EXPECT_EQ(bench::Allocations() - before, 0u) << chunk;
    lua_pop(L, 1);
  }
  lua_close(L);
}

}  // namespace
