#include <gtest/gtest.h>

#include "support/lua_chunk.h"

#include <string>

#include <lua.hpp>

#include "engine/lua/modules/modules.h"
#include "support/pb_fixtures.h"

namespace {

// Helpers every chunk sees: deep equality and an expected-error check.
constexpr const char* kPrelude = R"(
  local pb = require "pb"
  assert(pb.load(fixtures.all))
  local function same(a, b)
    if type(a) ~= "table" or type(b) ~= "table" then
      return a == b and math.type(a) == math.type(b)
    end
    for k, v in pairs(a) do if not same(v, b[k]) then return false end end
    for k in pairs(b) do if a[k] == nil then return false end end
    return true
  end
  local function fails(text, f, ...)
    local ok, err = pcall(f, ...)
    assert(not ok, "expected an error containing: " .. text)
    assert(tostring(err):find(text, 1, true), "error was: " .. tostring(err))
  end
  local function roundtrip(type, value) return assert(pb.decode(type, pb.encode(type, value))) end
)";

// A fresh Lua state with "pb" preloaded and the fixtures' bytes in the global `fixtures`:
// all (the test types with imports), base and ext (ext needs base), player_bin (protoc's
// encoding of player_state.txtpb).
class PbTest : public ::testing::Test {
 protected:
  PbTest() : L_(luaL_newstate()) {
    luaL_openlibs(L_);
    lua_getglobal(L_, "package");
    lua_getfield(L_, -1, "preload");
    lua_pushcfunction(L_, engine::lua::OpenPb);
    lua_setfield(L_, -2, "pb");
    lua_pop(L_, 2);
    lua_newtable(L_);
    for (const auto& [key, file] : {std::pair{"all", "pb_test.pb"},
                                    {"base", "pb_base.pb"},
                                    {"ext", "pb_ext.pb"},
                                    {"player_bin", "player_state.bin"}}) {
      const std::string bytes = testing_support::ReadPbFixture(file);
      EXPECT_FALSE(bytes.empty()) << file;
      lua_pushlstring(L_, bytes.data(), bytes.size());
      lua_setfield(L_, -2, key);
    }
    lua_setglobal(L_, "fixtures");
  }
  ~PbTest() override { lua_close(L_); }

  ::testing::AssertionResult Run(const std::string& chunk) {
    const std::string code = kPrelude + chunk;
    return testing_support::RunChunk(L_, code);
  }

  lua_State* L_;
};

TEST_F(PbTest, DescribesLoadedTypes) {
  EXPECT_TRUE(Run(R"(
    assert(same({pb.type("test.Holder")}, {".test.Holder", "Holder", "message"}))
    assert(same({pb.type(".test.Holder")}, {".test.Holder", "Holder", "message"}))
    assert(same({pb.type("test.Color")}, {".test.Color", "Color", "enum"}))
    assert(same({pb.type("test.Holder.CountsEntry")}, {".test.Holder.CountsEntry", "CountsEntry", "map"}))
    assert(pb.type("test.Nope") == nil)

    local seen = {}
    for name, basename, kind in pb.types() do seen[name] = basename .. ":" .. kind end
    assert(seen[".test.Scalars"] == "Scalars:message")
    assert(seen[".legacy.Mode"] == "Mode:enum")
    assert(seen[".game.PlayerState.StatsEntry"] == "StatsEntry:map")
    assert(seen[".google.protobuf.FileDescriptorSet"] == "FileDescriptorSet:message")

    -- name, number, type, default, label[, oneof name, oneof index]
    local fields = {
      {"test.Holder", "packed_ints", {"packed_ints", 1, "int32", nil, "packed"}},
      {"test.Holder", "plain_ints", {"plain_ints", 2, "int32", nil, "repeated"}},
      {"test.Holder", "items", {"items", 4, ".test.Inner", nil, "repeated"}},
      {"test.Holder", "counts", {"counts", 6, ".test.Holder.CountsEntry", nil, "repeated"}},
      {"test.Holder", "text", {"text", 11, "string", nil, "optional", "choice", 0}},
      -- proto3 optional is a oneof of one field, named after it.
      {"test.Holder", "maybe", {"maybe", 13, "int32", nil, "optional", "_maybe", 1}},
      {"test.Scalars", "color", {"color", 16, ".test.Color", nil, "optional"}},
      {"test.Scalars", "sf64", {"sf64", 10, "sfixed64", nil, "optional"}},
      {"legacy.Settings", "volume", {"volume", 1, "int32", 7, "optional"}},
      {"legacy.Settings", "mode", {"mode", 4, ".legacy.Mode", "AUTO", "optional"}},
      {"legacy.Settings", "big", {"big", 6, "int64", -5000000000, "optional"}},
      {"legacy.Settings", "unpacked", {"unpacked", 8, "int32", nil, "repeated"}},
      {"legacy.Settings", "packed", {"packed", 9, "int32", nil, "packed"}},
      {"legacy.Settings", 10, {"must", 10, "int32", nil, "optional"}},
    }
    for _, case in ipairs(fields) do
      local got = table.pack(pb.field(case[1], case[2]))
      local want = case[3]
      for i = 1, 7 do
        assert(got[i] == want[i], case[1] .. "." .. tostring(case[2]) .. " #" .. i .. ": " .. tostring(got[i]))
      end
    end
    assert(pb.field("test.Holder", "nope") == nil and pb.field("test.Nope", "x") == nil)

    local names = {}
    for name, number in pb.fields("test.Inner") do names[#names + 1] = name .. "=" .. number end
    assert(table.concat(names, ",") == "id=1,label=2,child=3")
    local values = {}
    for name, number in pb.fields(".test.Color") do values[#values + 1] = name .. "=" .. number end
    assert(table.concat(values, ",") == "COLOR_UNSET=0,RED=1,GREEN=2,BLUE=3")

    assert(pb.enum("test.Color", "GREEN") == 2)
    assert(pb.enum(".test.Color", 3) == "BLUE")
    assert(pb.enum("test.Color", 99) == nil and pb.enum("test.Color", "PINK") == nil)
    assert(pb.enum("test.Holder", 1) == nil)
  )"));
}

TEST_F(PbTest, LoadsAccumulatesAndClears) {
  EXPECT_TRUE(Run(R"(
    pb.clear()
    assert(pb.type("test.Scalars") == nil)
    for _ in pb.types() do error("types left after clear") end

    -- Types are looked up when used: a set may name types a later set brings. Until then
    -- such a type is an empty message.
    local ok, size = pb.load(fixtures.ext)
    assert(ok == true and size == #fixtures.ext + 1)
    assert(pb.type("ext.Shape") and pb.type("base.Point") == nil)
    assert(same(roundtrip("ext.Shape", {origin = {x = 1}}), {origin = {}, corners = {}}))
    assert(pb.load(fixtures.base))
    local shape = roundtrip("ext.Shape", {origin = {x = 1, y = -1}, corners = {{x = 2}, {y = 3}}})
    assert(shape.origin.y == -1 and shape.corners[1].x == 2 and shape.corners[2].y == 3)

    -- Malformed sets fail where reading stopped, 1-based, without touching what is loaded.
    local malformed = {
      {"\255\255\255", 1},           -- a tag that never ends
      {"\0", 1},                     -- field number 0
      {"\10\50abc", 2},              -- a file longer than the set
      {"\10\2\18\3", 4},             -- a package longer than its file
      {"\10\4\34\2\10\255", 6},     -- a message name whose length never ends
    }
    for _, case in ipairs(malformed) do
      assert(same({pb.load(case[1])}, {false, case[2]}), pb.tohex(case[1]))
    end
    local ok3, at = pb.load(fixtures.all:sub(1, #fixtures.all - 7))
    assert(ok3 == false and at <= #fixtures.all - 6)
    assert(pb.type("ext.Shape"))

    -- A set whose second file has a field without a name fails past that file, and its first
    -- file does not stay behind half-loaded.
    assert(pb.load(fixtures.all))
    local good = {name = "good.proto", package = "good", message_type = {{name = "G"}}}
    local broken = {
      name = "broken.proto", package = "broken",
      message_type = {{name = "M", field = {{number = 1, label = "LABEL_OPTIONAL", type = "TYPE_INT32"}}}},
    }
    local set = pb.encode("google.protobuf.FileDescriptorSet", {file = {good, broken}})
    assert(same({pb.load(set)}, {false, #set + 1}))
    assert(pb.type("broken.M") == nil and pb.type("good.G") == nil and pb.type("test.Scalars"))
    good.message_type[1].name = "G2"
    assert(pb.load(pb.encode("google.protobuf.FileDescriptorSet", {file = {good}})))
    assert(pb.type("good.G2") and pb.type("good.G") == nil)

    -- The same set again is fine; a file loaded again with other contents replaces the old one.
    assert(pb.load(fixtures.all))
    local replaced = pb.encode("google.protobuf.FileDescriptorSet", {file = {{
      name = "pb_base.proto", package = "base", syntax = "proto3",
      message_type = {{name = "Point", field = {{name = "z", number = 3, label = "LABEL_OPTIONAL", type = "TYPE_INT32"}}}},
    }}})
    assert(pb.load(replaced))
    assert(pb.field("base.Point", "z") and pb.field("base.Point", "x") == nil)

    -- Dropping one type drops the fields of that type too; loading its file brings both back.
    local holder = {inner = {id = 4}, number = 1}
    local bytes = pb.encode("test.Holder", holder)
    pb.clear("test.Inner")
    assert(pb.type("test.Inner") == nil)
    fails("type 'test.Inner' does not exists", pb.encode, "test.Inner", {})
    assert(pb.encode("test.Holder", holder) == pb.encode("test.Holder", {number = 1}))
    local cleared = pb.decode("test.Holder", bytes)
    assert(cleared.inner == nil and cleared.number == 1)
    assert(pb.load(fixtures.all))
    assert(pb.decode("test.Holder", bytes).inner.id == 4)

    -- An extension is a field of the type it extends: decoding a descriptor set shows a
    -- custom option under its name.
    local decoded = assert(pb.decode("google.protobuf.FileDescriptorSet", fixtures.all))
    local note
    for _, file in ipairs(decoded.file) do
      for _, message in ipairs(file.message_type or {}) do
        for _, field in ipairs(message.field or {}) do
          if field.name == "plain" then note = field.options.note end
        end
      end
    end
    assert(note == "no default", tostring(note))
  )"));
}

TEST_F(PbTest, RoundTripsScalarsAndEdges) {
  EXPECT_TRUE(Run(R"(
    local int32_min = -2147483648
    local cases = {
      {"i64", math.maxinteger}, {"i64", math.mininteger}, {"u64", -1}, {"u64", math.mininteger},
      {"s64", math.mininteger}, {"s64", math.maxinteger}, {"f64", -1}, {"sf64", math.mininteger},
      {"i32", int32_min}, {"i32", 2147483647}, {"u32", 4294967295}, {"s32", int32_min},
      {"f32", 4294967295}, {"sf32", int32_min}, {"i32", -1}, {"db", math.pi}, {"db", -0.0},
      {"db", math.huge}, {"fl", 0.5}, {"fl", -math.huge}, {"b", true}, {"b", false},
      {"str", "h\u{E9}llo w\u{F6}rld \u{2713} \u{1D11E}"}, {"raw", "\0\1\0\255\0"}, {"str", ""},
      {"color", "GREEN"}, {"color", 7},
    }
    for _, case in ipairs(cases) do
      local field, value = case[1], case[2]
      local got = roundtrip("test.Scalars", {[field] = value})[field]
      assert(got == value and math.type(got) == math.type(value),
             field .. ": " .. tostring(value) .. " came back as " .. tostring(got))
    end
    local nan = roundtrip("test.Scalars", {db = 0/0}).db
    assert(nan ~= nan)
    assert(roundtrip("test.Scalars", {fl = 0.1}).fl == string.unpack("f", string.pack("f", 0.1)))
    assert(#roundtrip("test.Scalars", {raw = "\0\0\0"}).raw == 3)

    -- Exact wire bytes: uint64 max is ten bytes, zigzag, fixed widths, enum by number.
    local wire = {
      {"test.Scalars", {u64 = -1}, "20 FF FF FF FF FF FF FF FF FF 01"},
      {"test.Scalars", {i32 = -1}, "08 FF FF FF FF FF FF FF FF FF 01"},
      {"test.Scalars", {s32 = -1}, "28 01"},
      {"test.Scalars", {s64 = math.mininteger}, "30 FF FF FF FF FF FF FF FF FF 01"},
      {"test.Scalars", {sf32 = -2}, "4D FE FF FF FF"},
      {"test.Scalars", {color = "BLUE"}, "80 01 03"},
      {"test.Scalars", {color = 3}, "80 01 03"},
      {"test.Scalars", {raw = "\0a"}, "7A 02 00 61"},
      {"test.Holder", {packed_ints = {1, 2, 300}}, "0A 04 01 02 AC 02"},
      {"test.Holder", {plain_ints = {1, 2}}, "10 01 10 02"},
      {"test.Holder", {zigzags = {-1, 1}}, "72 02 01 02"},
      {"test.Holder", {counts = {a = 1}}, "32 05 0A 01 61 10 01"},
      {"legacy.Settings", {slot = {weight = 3}}, "63 08 03 64"},
      {"legacy.Settings", {unpacked = {5, 6}, packed = {5, 6}}, "40 05 40 06 4A 02 05 06"},
      {"legacy.Settings", {volume = 0}, "08 00"},
      {"test.Scalars", {i32 = 0, str = "", b = false}, ""},
    }
    for _, case in ipairs(wire) do
      local hex = pb.tohex(pb.encode(case[1], case[2]))
      assert(hex == case[3], case[1] .. ": " .. hex)
    end
    assert(roundtrip("legacy.Settings", {slot = {weight = 3}}).slot.weight == 3)

    -- 64-bit values may come as '#' strings, decimal or hex.
    local strings = {
      {"u64", "#18446744073709551615", -1}, {"i64", "#-9223372036854775808", math.mininteger},
      {"i64", "#0x7fffffffffffffff", math.maxinteger}, {"i64", "#0xffffffffffffffff", -1},
      {"f64", "#0x10", 16}, {"i32", "#-5", -5}, {"i32", "12", 12}, {"u32", 3.0, 3},
    }
    for _, case in ipairs(strings) do
      local got = roundtrip("test.Scalars", {[case[1]] = case[2]})[case[1]]
      assert(got == case[3], case[1] .. " " .. case[2] .. " -> " .. tostring(got))
    end

    -- Bytes produced by protoc itself decode to the same values.
    local p = assert(pb.decode("game.PlayerState", fixtures.player_bin))
    assert(p.player_id == -1 and p.gold == math.mininteger and p.experience == math.mininteger)
    assert(p.gems == math.maxinteger and p.account_id == 4000000000 and p.karma == -2147483648)
    assert(p.name == 'Zo\u{EB} "the quick"' and p.guild_name == "\u{5317}\u{98CE}")
    assert(p.avatar == "\0\1\255\0" and p.faction == "FACTION_BLUE" and p.reputation == -1)
    assert(p.play_time == 12345.678 and p.mana == -0.25 and p.session_token == 1311768467463790320)
    assert(same(p.inventory, {1, -1, 300, 0}) and same(p.quest_ids, {7, 4294967295}))
    assert(p.position.x == 1.5 and p.position.y == -2 and same(p.velocity, {x = 0.0, y = 0.0, z = 0.0}))
    assert(same(p.stats, {str = -42}) and p.kills == 0 and p.deaths == 12 and p.online == true)
  )"));
}

TEST_F(PbTest, EncodesLikeProtoc) {
  EXPECT_TRUE(Run(R"(
    local player = {
      player_id = -1, account_id = 4000000000, name = 'Zo\u{EB} "the quick"',
      guild_name = "\u{5317}\u{98CE}", level = -3, experience = math.mininteger,
      gold = math.mininteger, gems = math.maxinteger, health = 87.5, max_health = 100,
      mana = -0.25, play_time = 12345.678, faction = "FACTION_BLUE", online = true,
      banned = false, karma = -2147483648, reputation = -1, zone_id = 4294967295,
      session_token = 1311768467463790320, rank_delta = -7, last_login = -1700000000000,
      inventory = {1, -1, 300, 0}, quest_ids = {7, 4294967295},
      position = {x = 1.5, y = -2, z = 0}, velocity = {}, stats = {str = -42},
      avatar = "\0\1\255\0", title = "", kills = 0, deaths = 12,
      not_a_field = "ignored", [1] = "ignored too",
    }
    local bytes = pb.encode("game.PlayerState", player)
    assert(bytes == fixtures.player_bin, pb.tohex(bytes) .. "\n" .. pb.tohex(fixtures.player_bin))
    -- Faction by number and uint64 as a string give the same bytes.
    player.faction, player.player_id = 2, "#18446744073709551615"
    assert(pb.encode(".game.PlayerState", player) == fixtures.player_bin)

    assert(pb.tohex("\0\1\171\255") == "00 01 AB FF" and pb.tohex("") == "")
    assert(pb.fromhex("00 01 ab FF") == "\0\1\171\255" and pb.fromhex("0001abff") == "\0\1\171\255")
    assert(pb.fromhex(pb.tohex(bytes)) == bytes)
    fails("odd number of hex digits", pb.fromhex, "abc")
    fails("invalid character", pb.fromhex, "zz")
  )"));
}

TEST_F(PbTest, RoundTripsContainers) {
  EXPECT_TRUE(Run(R"(
    local holder = {
      packed_ints = {1, -2, 3}, plain_ints = {4, 5}, names = {"a", "", "\u{3B1}"},
      items = {{id = 1, label = "one"}, {id = 2, child = {id = 3, child = {label = "deep"}}}},
      colors = {"RED", 3, "COLOR_UNSET"},
      counts = {a = 1, b = math.mininteger, [""] = 0},
      by_id = {[5] = {label = "five"}, [-1] = {}},
      flags = {[true] = "yes", [false] = "no"},
      palette = {x = "RED", y = 3},
      inner = {id = 9},
      text = "chosen",
      zigzags = {math.mininteger, math.maxinteger, -1},
    }
    local t = roundtrip("test.Holder", holder)
    assert(same(t.packed_ints, {1, -2, 3}) and same(t.plain_ints, {4, 5}))
    assert(same(t.names, {"a", "", "\u{3B1}"}))
    assert(t.items[1].label == "one" and t.items[2].child.child.label == "deep")
    assert(t.items[2].child.id == 3 and t.items[2].child.child.child == nil)
    assert(same(t.colors, {"RED", "BLUE", "COLOR_UNSET"}))
    assert(same(t.counts, {a = 1, b = math.mininteger, [""] = 0}))
    assert(t.by_id[5].label == "five" and t.by_id[-1].id == 0)
    assert(same(t.flags, {[true] = "yes", [false] = "no"}))
    assert(same(t.palette, {x = "RED", y = "BLUE"}))
    assert(t.inner.id == 9 and t.text == "chosen" and t.choice == "text" and t.number == nil)
    assert(same(t.zigzags, {math.mininteger, math.maxinteger, -1}))
    assert(same(pb.decode("test.Holder", pb.encode("test.Holder", t)), t))

    -- A oneof member, a zero value too, comes back with the oneof's name naming it.
    local zero = roundtrip("test.Holder", {number = 0})
    assert(zero.number == 0 and zero.choice == "number")
    assert(roundtrip("test.Holder", {nested = {}}).nested.id == 0)
    -- Wire data for another member names the later one; the earlier one's value stays.
    local both = pb.encode("test.Holder", {number = 5}) .. pb.encode("test.Holder", {text = "x"})
    local one = pb.decode("test.Holder", both)
    assert(one.choice == "text" and one.text == "x" and one.number == 5)

    -- proto3 optional is a oneof of one: zero is sent, absence is nil.
    assert(pb.tohex(pb.encode("test.Holder", {maybe = 0})) == "68 00")
    local maybe = roundtrip("test.Holder", {maybe = 0})
    assert(maybe.maybe == 0 and maybe._maybe == "maybe")
    assert(roundtrip("test.Holder", {}).maybe == nil)

    -- Decoding into a given table fills it and returns it.
    local target = {keep = true, id = 100}
    local r = pb.decode("test.Inner", pb.encode("test.Inner", {label = "x"}), target)
    assert(r == target and target.keep and target.label == "x" and target.id == 0)

    -- Missing proto2 required fields are not an error.
    assert(pb.decode("legacy.Settings", pb.encode("legacy.Settings", {volume = 1})).volume == 1)
  )"));
}

TEST_F(PbTest, OptionsChangeResults) {
  EXPECT_TRUE(Run(R"(
    -- auto_default_values: proto3 messages show their defaults, proto2 ones only what is set.
    local empty = pb.decode("test.Scalars", "")
    assert(empty.i32 == 0 and empty.u64 == 0 and empty.str == "" and empty.raw == "")
    assert(empty.b == false and empty.color == "COLOR_UNSET" and empty.fl == 0.0)
    -- Repeated fields and maps come as empty tables; messages and oneof members stay absent.
    local h = pb.decode("test.Holder", "")
    assert(same(h, {packed_ints = {}, plain_ints = {}, names = {}, items = {}, colors = {},
                    counts = {}, by_id = {}, flags = {}, zigzags = {}, palette = {}}))
    assert(next(pb.decode("legacy.Settings", "")) == nil)

    -- proto2 defaults are the explicit ones; the table is its own __index.
    local defaults = pb.defaults("legacy.Settings")
    assert(defaults.__index == defaults)
    defaults.__index = nil
    assert(same(defaults, {volume = 7, title = "untitled", enabled = true, mode = "AUTO",
                           ratio = 0.5, big = -5000000000}))
    defaults.__index = defaults
    assert(pb.defaults("legacy.Settings") == defaults)

    assert(pb.option("use_default_values") == "auto_default_values")
    local settings = pb.decode("legacy.Settings", "")
    assert(same(settings, {volume = 7, title = "untitled", enabled = true, mode = "AUTO",
                           ratio = 0.5, big = -5000000000, unpacked = {}, packed = {}}))
    assert(pb.decode("legacy.Settings", "\8\1").volume == 1)
    pb.option "no_default_values"
    assert(next(pb.decode("test.Scalars", "")) == nil)
    pb.option "use_default_metatable"
    local m = pb.decode("legacy.Settings", "\8\1")
    assert(rawget(m, "title") == nil and m.title == "untitled" and m.volume == 1)
    pb.option "auto_default_values"

    -- A table given to pb.defaults replaces the generated one until cleared.
    pb.defaults("test.Inner", {label = "anon"})
    assert(same(pb.decode("test.Inner", ""), {label = "anon"}))
    pb.defaults("test.Inner", nil)
    assert(same(pb.decode("test.Inner", ""), {id = 0, label = ""}))

    pb.option "enum_as_value"
    assert(pb.decode("test.Scalars", "").color == 0)
    assert(pb.decode("test.Scalars", pb.encode("test.Scalars", {color = "BLUE"})).color == 3)
    assert(pb.option "enum_as_name" == "enum_as_value")

    local big = pb.encode("test.Scalars", {u64 = -1, i64 = math.mininteger, s64 = 5, f64 = 1 << 40})
    pb.option "int64_as_string"
    local s = pb.decode("test.Scalars", big)
    assert(s.u64 == "#18446744073709551615" and s.i64 == "#-9223372036854775808")
    assert(s.s64 == 5 and s.f64 == "#1099511627776")
    assert(pb.encode("test.Scalars", s) == big)
    pb.option "int64_as_hexstring"
    s = pb.decode("test.Scalars", big)
    assert(s.u64 == "#0xFFFFFFFFFFFFFFFF" and s.i64 == "#-0x8000000000000000" and s.s64 == 5)
    assert(pb.decode("test.Scalars", pb.encode("test.Scalars", s)).i64 == "#-0x8000000000000000")
    pb.option "int64_as_number"

    pb.option "no_default_values"
    pb.option "decode_default_array"
    local arrays = pb.decode("test.Holder", "")
    assert(same(arrays.packed_ints, {}) and same(arrays.counts, {}) and same(arrays.items, {}))
    assert(arrays.inner == nil and arrays.maybe == nil)
    pb.option "no_decode_default_array"
    pb.option "auto_default_values"

    pb.option "decode_default_message"
    local msgs = pb.decode("test.Holder", "")
    assert(same(msgs.inner, {id = 0, label = ""}), "one level for the recursive Inner")
    assert(msgs.nested == nil)
    local inner = pb.decode("test.Inner", "")
    assert(same(inner.child, {id = 0, label = ""}))
    pb.option "no_decode_default_message"

    -- encode_default_values sends zero values that proto3 would leave out.
    assert(pb.encode("test.Scalars", {i32 = 0}) == "")
    pb.option "encode_default_values"
    local cases = {{"i32", 0, "08 00"}, {"str", "", "72 00"}, {"fl", 0, "5D 00 00 00 00"},
                   {"color", "COLOR_UNSET", "80 01 00"}, {"b", false, "68 00"}}
    for _, case in ipairs(cases) do
      local hex = pb.tohex(pb.encode("test.Scalars", {[case[1]] = case[2]}))
      assert(hex == case[3], case[1] .. ": " .. hex)
    end
    assert(pb.tohex(pb.encode("test.Holder", {inner = {id = 0}})) == "4A 02 08 00")
    pb.option "no_encode_default_values"

    -- *array and *map metatables go on decoded containers.
    local array_mt, map_mt = {}, {}
    pb.defaults("*array", array_mt)
    pb.defaults("*map", map_mt)
    local c = roundtrip("test.Holder", {names = {"x"}, counts = {x = 1}})
    assert(getmetatable(c.names) == array_mt and getmetatable(c.counts) == map_mt)
    assert(pb.defaults("*array", nil) == array_mt)

    for _, name in ipairs({"bogus", "", "enum_as"}) do fails("invalid option", pb.option, name) end
  )"));
}

TEST_F(PbTest, RunsHooks) {
  EXPECT_TRUE(Run(R"(
    local bytes = pb.encode("test.Holder", {items = {{id = 1}, {id = 2}}, colors = {"RED"}})
    local calls = 0
    assert(pb.hook("test.Inner", function(t) calls = calls + 1; t.seen = true end) == nil)
    assert(pb.decode("test.Holder", bytes).items[1].seen == nil, "hooks are off by default")
    pb.option "enable_hooks"
    local t = pb.decode("test.Holder", bytes)
    assert(calls == 2 and t.items[1].seen and t.items[2].seen)

    -- A hook's result replaces the value; enums have hooks too.
    local Item = {}
    pb.hook("test.Inner", function(t) return setmetatable(t, Item) end)
    pb.hook("test.Color", function(v) return "color:" .. v end)
    t = pb.decode("test.Holder", bytes)
    assert(getmetatable(t.items[2]) == Item and t.colors[1] == "color:RED")
    assert(type(pb.hook("test.Color", nil)) == "function" and pb.hook("test.Color") == nil)
    pb.option "disable_hooks"
    assert(getmetatable(pb.decode("test.Holder", bytes).items[1]) == nil)

    -- Encode hooks run before a message or enum value is encoded.
    pb.encode_hook("test.Inner", function(v) if type(v) == "string" then return {label = v} end end)
    pb.encode_hook("test.Color", function(v) if v == "red" then return "RED" end end)
    fails("table expected at field 'items', got string", pb.encode, "test.Holder", {items = {"a"}})
    pb.option "enable_enchooks"
    local e = roundtrip("test.Holder", {items = {"a", {id = 7}}, colors = {"red", "BLUE"}})
    assert(e.items[1].label == "a" and e.items[2].id == 7 and same(e.colors, {"RED", "BLUE"}))

    -- A hook that reloads or clears mid-decode does not pull the types out from under it.
    pb.option "enable_hooks"
    pb.hook("test.Inner", function(t) pb.clear(); assert(pb.load(fixtures.all)) end)
    t = pb.decode("test.Holder", bytes)
    assert(t.items[2].id == 2)
    pb.hook("test.Inner", function(t) pb.clear() end)
    t = pb.decode("test.Holder", bytes)
    assert(t.items[2].id == 2 and pb.type("test.Holder") == nil)
    assert(pcall(pb.hook, "test.Inner") == false)

    fails("boom", function()
      assert(pb.load(fixtures.all))
      pb.option "enable_hooks"
      pb.hook("test.Inner", function() error("boom") end)
      pb.decode("test.Holder", bytes)
    end)
  )"));
}

TEST_F(PbTest, StatesComeAndGo) {
  EXPECT_TRUE(Run(R"(
    -- A discarded state gives way to a new empty one; putting the old one back brings its
    -- types, hooks and defaults back.
    pb.defaults("test.Inner", {label = "kept"})
    local old = pb.state(nil)
    assert(pb.type("test.Holder") == nil and pb.state() ~= old)
    assert(pb.state(old) ~= old and pb.type("test.Holder"))
    assert(pb.decode("test.Inner", "").label == "kept")

    -- A hook that discards or replaces the state mid-call leaves the call its types.
    local bytes = pb.encode("test.Holder", {items = {{id = 1}, {id = 2}}})
    pb.option "enable_hooks"
    pb.hook("test.Inner", function(t) pb.state(nil); collectgarbage() end)
    local t = pb.decode("test.Holder", bytes)
    assert(t.items[2].id == 2 and pb.type("test.Holder") == nil)
    pb.state(old)
    pb.option "disable_hooks"
  )"));

  // One interpreter's state shared with another through the process's default schema.
  lua_State* other = luaL_newstate();
  luaL_openlibs(other);
  luaL_requiref(other, "pb", engine::lua::OpenPb, 0);
  luaL_requiref(other, "pb.unsafe", engine::lua::OpenPbUnsafe, 0);
  lua_pop(other, 2);
  EXPECT_TRUE(Run("pb.state():setdefault()"));
  EXPECT_TRUE(testing_support::RunChunk(other, R"(
    local pb, unsafe = require "pb", require "pb.unsafe"
    assert(pb.type("test.Holder") == nil)
    assert(unsafe.use "global" == true and pb.type("test.Holder"))
    assert(pb.decode("test.Inner", pb.encode("test.Inner", {id = 5})).id == 5)
    assert(unsafe.use "local" == true and pb.type("test.Holder") == nil)
  )"));
  lua_close(other);
}

TEST_F(PbTest, ReportsBadInput) {
  EXPECT_TRUE(Run(R"lua(
    -- Encoding raises for a value of the wrong kind, naming the field.
    local encode_errors = {
      {"test.Scalars", {i32 = "abc"}, "number/'#number' expected for field 'i32', got string"},
      {"test.Scalars", {i32 = 1.5}, "number/'#number' expected for field 'i32', got number"},
      {"test.Scalars", {i64 = "#12x"}, "number/'#number' expected for field 'i64', got string"},
      {"test.Scalars", {b = 1}, "boolean expected for field 'b', got number"},
      {"test.Scalars", {str = {}}, "string expected for field 'str', got table"},
      {"test.Scalars", {raw = 5}, "string expected for field 'raw', got number"},
      {"test.Scalars", {fl = "x"}, "number expected for field 'fl', got string"},
      {"test.Scalars", {color = "PURPLE"}, "can not encode unknown enum 'PURPLE' at field 'color'"},
      {"test.Scalars", {color = true}, "number/string expected at enum field 'color', got boolean"},
      {"test.Holder", {packed_ints = 5}, "table expected at field 'packed_ints', got number"},
      {"test.Holder", {packed_ints = {1, "x"}}, "expected for field 'packed_ints', got string"},
      {"test.Holder", {items = {{}, {id = "z"}}}, "expected for field 'id', got string"},
      {"test.Holder", {inner = 3}, "table expected at field 'inner', got number"},
      {"test.Holder", {by_id = {x = {}}}, "number/'#number' expected for field 'key', got string"},
      {"test.Holder", {flags = {[1] = "x"}}, "boolean expected for field 'key', got number"},
      {"test.Holder", {counts = {[1] = 1}}, "string expected for field 'key', got number"},
      {"test.Holder", {palette = {x = "PINK"}}, "can not encode unknown enum 'PINK' at field 'value'"},
      {"nope.Type", {}, "type 'nope.Type' does not exists"},
    }
    for _, case in ipairs(encode_errors) do fails(case[3], pb.encode, case[1], case[2]) end
    fails("bad argument #2 to 'pb.encode' (table expected, got number)", pb.encode, "test.Scalars", 5)
    local cyclic = {}
    cyclic.child = cyclic
    fails("nested too deeply", pb.encode, "test.Inner", cyclic)
    fails("type 'nope.Type' does not exists", pb.decode, "nope.Type", "")
    fails("bad argument #3", pb.decode, "test.Inner", "", 5)

    -- Integers go out at the field's width, as the wire keeps them; strings are bytes.
    local widths = {
      {"i32", 2^31, -2147483648}, {"u32", -1, 4294967295}, {"s32", -2147483649, 2147483647},
      {"f32", (1 << 32) + 5, 5}, {"sf32", 0xFFFFFFFF, -1}, {"str", "\255\0", "\255\0"},
    }
    for _, case in ipairs(widths) do
      local got = roundtrip("test.Scalars", {[case[1]] = case[2]})[case[1]]
      assert(got == case[3], case[1] .. ": " .. tostring(got))
    end

    -- Malformed data raises, with the 1-based offset where the bad value starts.
    local decode_errors = {
      {"test.Scalars", "\8", "invalid varint value at offset 2"},
      {"test.Scalars", "\8" .. ("\255"):rep(10) .. "\1", "invalid varint value at offset 2"},
      {"test.Scalars", "\114\5ab", "unfinished bytes (len 5 at offset 3)"},
      {"test.Scalars", "\114", "invalid bytes length: 0 (at offset 2)"},
      {"test.Scalars", "\61\1\2", "invalid fixed32 value at offset 2"},
      {"test.Scalars", "\65\1", "invalid fixed64 value at offset 2"},
      {"test.Scalars", "\9\1", "type mismatch for field 'i32' at offset 2, varint expected for type int32, got 64bit"},
      {"test.Holder", "\21\0\0\0\0", "type mismatch for repeated field 'plain_ints' at offset 2, varint expected for type int32, got 32bit"},
      {"test.Holder", "\10\2\1\128", "invalid varint value at offset 4"},
      {"test.Holder", "\74\2\8\150", "invalid varint value at offset 4"},
      {"test.Holder", "\50\2\10\5", "unfinished bytes (len 5 at offset 5)"},
      {"legacy.Settings", "\99\8\1", "invalid group value at offset 4"},
    }
    for _, case in ipairs(decode_errors) do fails(case[3], pb.decode, case[1], case[2]) end

    -- Values of no known field are stepped over; one that does not read is left behind and
    -- reading goes on after its tag.
    local skipped = {
      {"\104\1", {}}, {"\111", {}}, {"\0", {}}, {"\240\255\255\255\255", {}},
      {"\107\8\1\108", {}}, {"\107\8\1", {volume = 1}}, {"\106\5\8\1", {volume = 1}},
    }
    for _, case in ipairs(skipped) do
      assert(same(pb.decode("legacy.Settings", case[1]), case[2]), pb.tohex(case[1]))
    end

    -- Deeply nested data is refused, not a crash.
    local nested = ""
    for _ = 1, 150 do
      local n = #nested
      local len = n < 128 and string.char(n) or string.char(n % 128 + 128, n // 128)
      nested = "\26" .. len .. nested
    end
    fails("nested too deeply", pb.decode, "test.Inner", nested)
  )lua"));
}

}  // namespace
