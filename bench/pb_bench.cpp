// Encode and decode of a 30-field player-state record through the "pb" script module, against
// libprotobuf's generated code for the same message. The generated benchmarks run first (they
// are registered first); each pb benchmark reports its rate over theirs as `vs_generated`, and
// allocs_per_message: global operator new calls per call, Lua's own allocator not counted.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include <fmt/format.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <lua.hpp>

#include "allocation_counter.h"
#include "engine/lua/modules/modules.h"
#include "player_state.pb.h"

namespace {

using Clock = std::chrono::steady_clock;

double generated_encode_rate = 0;
double generated_decode_rate = 0;

game::PlayerState MakePlayer() {
  game::PlayerState p;
  p.set_player_id(76561198012345678ull);
  p.set_account_id(1234567);
  p.set_name("Aldric the Bold");
  p.set_guild_name("Knights of the Dawn");
  p.set_level(57);
  p.set_experience(12345678901);
  p.set_gold(987654321);
  p.set_gems(4200);
  p.set_health(812.5f);
  p.set_max_health(1000);
  p.set_mana(333.25f);
  p.set_play_time(123456.789);
  p.set_faction(game::FACTION_RED);
  p.set_online(true);
  p.set_banned(false);
  p.set_karma(-150);
  p.set_reputation(98765);
  p.set_zone_id(42);
  p.set_session_token(0x1234567890abcdefull);
  p.set_rank_delta(-3);
  p.set_last_login(1700000000000);
  for (int i = 0; i < 20; ++i) p.add_inventory(1000 + i * 37);
  for (int i = 0; i < 10; ++i) p.add_quest_ids(500 + i * 3);
  p.mutable_position()->set_x(1024.5f);
  p.mutable_position()->set_y(-77.25f);
  p.mutable_position()->set_z(12);
  p.mutable_velocity()->set_x(0.5f);
  p.mutable_velocity()->set_y(0);
  p.mutable_velocity()->set_z(-1.5f);
  for (const auto& [key, value] : {std::pair{"strength", 18},
                                   {"agility", 14},
                                   {"intellect", 11},
                                   {"stamina", 16},
                                   {"luck", 7}}) {
    (*p.mutable_stats())[key] = value;
  }
  std::string avatar;
  for (int i = 0; i < 64; ++i) avatar.push_back(static_cast<char>(i * 7));
  p.set_avatar(avatar);
  p.set_title("Dragonslayer");
  p.set_kills(1024);
  p.set_deaths(77);
  return p;
}

// The same record as MakePlayer(), as a script would hold it.
constexpr const char* kPlayerTable = R"(
  local inventory, quests, avatar = {}, {}, {}
  for i = 0, 19 do inventory[#inventory + 1] = 1000 + i * 37 end
  for i = 0, 9 do quests[#quests + 1] = 500 + i * 3 end
  for i = 0, 63 do avatar[#avatar + 1] = string.char(i * 7 % 256) end
  return {
    player_id = 76561198012345678, account_id = 1234567, name = "Aldric the Bold",
    guild_name = "Knights of the Dawn", level = 57, experience = 12345678901, gold = 987654321,
    gems = 4200, health = 812.5, max_health = 1000, mana = 333.25, play_time = 123456.789,
    faction = "FACTION_RED", online = true, banned = false, karma = -150, reputation = 98765,
    zone_id = 42, session_token = 0x1234567890abcdef, rank_delta = -3,
    last_login = 1700000000000, inventory = inventory, quest_ids = quests,
    position = {x = 1024.5, y = -77.25, z = 12}, velocity = {x = 0.5, y = 0, z = -1.5},
    stats = {strength = 18, agility = 14, intellect = 11, stamina = 16, luck = 7},
    avatar = table.concat(avatar), title = "Dragonslayer", kills = 1024, deaths = 77,
  }
)";

std::string Deterministic(const game::PlayerState& p) {
  std::string out;
  google::protobuf::io::StringOutputStream stream(&out);
  google::protobuf::io::CodedOutputStream coded(&stream);
  coded.SetSerializationDeterministic(true);
  p.SerializeToCodedStream(&coded);
  coded.Trim();
  return out;
}

// A Lua state with pb loaded from the generated descriptor and two closures: encode() of the
// record table, and decode() of the record's bytes.
class Scripts {
 public:
  Scripts() : L_(luaL_newstate()) {
    luaL_openlibs(L_);
    luaL_requiref(L_, "pb", engine::lua::OpenPb, 0);
    google::protobuf::FileDescriptorSet set;
    game::PlayerState::descriptor()->file()->CopyTo(set.add_file());
    const std::string bytes = set.SerializeAsString();
    lua_getfield(L_, -1, "load");
    lua_pushlstring(L_, bytes.data(), bytes.size());
    lua_call(L_, 1, 1);
    ok_ = lua_toboolean(L_, -1);
    lua_pop(L_, 1);
    pb_ = luaL_ref(L_, LUA_REGISTRYINDEX);
    ok_ = ok_ && luaL_dostring(L_, kPlayerTable) == LUA_OK;
    player_ = luaL_ref(L_, LUA_REGISTRYINDEX);
    constexpr const char* kClosures = R"(
      local pb, player, bytes = ...
      return function() return pb.encode("game.PlayerState", player) end,
             function() return pb.decode("game.PlayerState", bytes) end
    )";
    ok_ = ok_ && luaL_loadstring(L_, kClosures) == LUA_OK;
    lua_rawgeti(L_, LUA_REGISTRYINDEX, pb_);
    lua_rawgeti(L_, LUA_REGISTRYINDEX, player_);
    const std::string wire = MakePlayer().SerializeAsString();
    lua_pushlstring(L_, wire.data(), wire.size());
    ok_ = ok_ && lua_pcall(L_, 3, 2, 0) == LUA_OK;
    decode_ = luaL_ref(L_, LUA_REGISTRYINDEX);
    encode_ = luaL_ref(L_, LUA_REGISTRYINDEX);
  }
  ~Scripts() { lua_close(L_); }

  bool ok() const { return ok_; }

  // Runs one closure; leaves its result on the stack for the caller to check or pop.
  bool Call(int ref) {
    lua_rawgeti(L_, LUA_REGISTRYINDEX, ref);
    return lua_pcall(L_, 0, 1, 0) == LUA_OK;
  }
  int encode() const { return encode_; }
  int decode() const { return decode_; }
  lua_State* L() const { return L_; }

 private:
  lua_State* L_;
  bool ok_ = false;
  int pb_ = LUA_NOREF, player_ = LUA_NOREF, encode_ = LUA_NOREF, decode_ = LUA_NOREF;
};

void Report(benchmark::State& state, Clock::time_point start, double generated_rate,
            uint64_t allocations) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs_per_message"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations());
  if (generated_rate <= 0 || seconds <= 0) {
    state.SetLabel("generated code not measured in this run");
    return;
  }
  const double ratio = (static_cast<double>(state.iterations()) / seconds) / generated_rate;
  state.counters["vs_generated"] = ratio;
  state.SetLabel(fmt::format("pb/generated = {:.3f}", ratio));
}

double Rate(benchmark::State& state, Clock::time_point start) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  state.SetItemsProcessed(state.iterations());
  return seconds > 0 ? static_cast<double>(state.iterations()) / seconds : 0;
}

void BM_GeneratedEncode(benchmark::State& state) {
  const game::PlayerState player = MakePlayer();
  std::string out;
  const auto start = Clock::now();
  for (auto _ : state) {
    out.clear();
    player.SerializeToString(&out);
    benchmark::DoNotOptimize(out.data());
  }
  generated_encode_rate = Rate(state, start);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}

void BM_GeneratedDecode(benchmark::State& state) {
  const std::string bytes = MakePlayer().SerializeAsString();
  game::PlayerState player;
  const auto start = Clock::now();
  for (auto _ : state) {
    if (!player.ParseFromString(bytes)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(player);
  }
  generated_decode_rate = Rate(state, start);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

void BM_PbEncode(benchmark::State& state) {
  Scripts scripts;
  lua_State* L = scripts.L();
  if (!scripts.ok() || !scripts.Call(scripts.encode())) {
    state.SkipWithError("setup failed");
    return;
  }
  // The same record as the generated code's, or the comparison is moot: map entries may come
  // in another order, so the bytes are compared once both are read back and written in order.
  size_t length = 0;
  const char* encoded = lua_tolstring(L, -1, &length);
  game::PlayerState parsed;
  if (!parsed.ParseFromArray(encoded, static_cast<int>(length)) ||
      Deterministic(parsed) != Deterministic(MakePlayer())) {
    state.SkipWithError("pb.encode disagrees with the generated code");
    return;
  }
  lua_pop(L, 1);
  const uint64_t allocations = bench::Allocations();
  const auto start = Clock::now();
  for (auto _ : state) {
    if (!scripts.Call(scripts.encode())) {
      state.SkipWithError(lua_tostring(L, -1));
      break;
    }
    lua_pop(L, 1);
  }
  Report(state, start, generated_encode_rate, bench::Allocations() - allocations);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(length));
}

void BM_PbDecode(benchmark::State& state) {
  Scripts scripts;
  lua_State* L = scripts.L();
  if (!scripts.ok() || !scripts.Call(scripts.decode()) || !lua_istable(L, -1)) {
    state.SkipWithError("setup failed");
    return;
  }
  lua_pop(L, 1);
  const uint64_t allocations = bench::Allocations();
  const auto start = Clock::now();
  for (auto _ : state) {
    if (!scripts.Call(scripts.decode())) {
      state.SkipWithError(lua_tostring(L, -1));
      break;
    }
    lua_pop(L, 1);
  }
  Report(state, start, generated_decode_rate, bench::Allocations() - allocations);
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(MakePlayer().SerializeAsString().size()));
}

BENCHMARK(BM_GeneratedEncode);
BENCHMARK(BM_GeneratedDecode);
BENCHMARK(BM_PbEncode);
BENCHMARK(BM_PbDecode);

}  // namespace
