// The boot, from Launch::RunGame() to the main module required, against a raw Lua state.
//
// A temporary data folder holds 500 modules under assets/dev/platform/hall/script/ and a
// main module that requires them all, enciphered under one sign of the boot's table
// (an XOR sign, or the XXTEA sign). Each iteration makes a fresh Player, sets the data
// folder and times RunGame; then times the same 500 files, written plain, required by a
// raw lua_State (luaL_newstate, luaL_openlibs and one searcher that reads the file with
// std::ifstream and luaL_loadbuffer). The `ratio` counter is boot time / raw time; the
// iteration time reported is the boot's. Disposing either state is left out of both.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "boot/launch.h"
#include "common/bytes.h"
#include "engine/core/application.h"
#include "engine/core/log.h"
#include "engine/lua/lua.h"
#include "engine/player/player.h"
#include "resources/crypt_util.h"
#include "resources/xxtea.h"
#include "script/lua_env_util.h"

namespace {

namespace fs = std::filesystem;
using krodu::Bytes;
using krodu::CryptUtil;

constexpr int kModules = 500;
constexpr const char* kScriptDir = "assets/dev/platform/hall/script";
constexpr const char* kModulePrefix = "Assets.dev.platform.hall.script.";
constexpr const char* kXorSign = "d5EbZPog";
constexpr const char* kXxteaSign = "YUa0qpVb";

enum class Kind { Plain, Xor, Xxtea };

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// One hall panel's module: a table with its fields and a few functions.
std::string ModuleText(int i) {
  std::string text = R"(-- m@I@: the data and helpers of one hall panel.
local M = {}
M.id = @I@
M.name = "panel_@I@"
M.order = @ORDER@
M.visible = @VISIBLE@
M.size = { w = @W@, h = @H@ }
M.tags = { "hall", "panel", "m@I@" }

local created = 0

function M.new(owner)
  created = created + 1
  return setmetatable({ owner = owner, count = 0 }, { __index = M })
end

function M:add(n)
  self.count = self.count + (n or 1)
  return self.count
end

function M.area()
  return M.size.w * M.size.h
end

function M.describe()
  return string.format("%s#%d (%dx%d) made %d", M.name, M.id, M.size.w, M.size.h, created)
end

return M
)";
  ReplaceAll(text, "@I@", std::to_string(i));
  ReplaceAll(text, "@ORDER@", std::to_string((i * 37) % 101));
  ReplaceAll(text, "@VISIBLE@", i % 3 == 0 ? "false" : "true");
  ReplaceAll(text, "@W@", std::to_string(64 + i % 17 * 8));
  ReplaceAll(text, "@H@", std::to_string(32 + i % 11 * 4));
  return text;
}

// Requires every module and leaves their count and id sum in globals.
std::string MainText() {
  std::string text = R"(-- main: the hall's panels.
local panels = {}
local sum = 0
for i = 0, @LAST@ do
  local m = require("@PREFIX@m" .. i)
  panels[#panels + 1] = m
  sum = sum + m.id
end
BootPanels = #panels
BootIdSum = sum
)";
  ReplaceAll(text, "@LAST@", std::to_string(kModules - 1));
  ReplaceAll(text, "@PREFIX@", kModulePrefix);
  return text;
}

// As the pack tool does it: the sign's bytes, then the payload by the sign's list.
Bytes Encipher(const std::string& plainText, const std::string& sign) {
  Bytes plain = krodu::ToBytes(plainText);
  Bytes file(sign.begin(), sign.end());
  Bytes payload;
  bool found = false;
  for (const auto& entry : CryptUtil::cxxteaSignKey()) {
    if (entry.sign != sign) continue;
    payload = plain;
    for (size_t i = 0; i < payload.size(); ++i)
      payload[i] ^= entry.keyBytes[i % entry.keyBytes.size()];
    found = true;
    break;
  }
  if (!found) {
    for (const auto& entry : CryptUtil::xxteaSignKey()) {
      if (entry.sign != sign) continue;
      payload = krodu::XXTEA::Encrypt(plain, entry.key);
      found = true;
      break;
    }
  }
  if (!found) throw std::runtime_error("the sign " + sign + " is not in the table");
  file.insert(file.end(), payload.begin(), payload.end());
  std::optional<Bytes> back = CryptUtil::DecryptToBytes(file);
  if (!back || *back != plain) throw std::runtime_error("the sign " + sign + " does not decipher");
  return file;
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void WriteScripts(const fs::path& folder, Kind kind) {
  const std::string sign = kind == Kind::Xor ? kXorSign : kXxteaSign;
  auto write = [&](const std::string& name, const std::string& text) {
    fs::path path = folder / kScriptDir / (name + ".lua.txt");
    WriteFile(path, kind == Kind::Plain ? krodu::ToBytes(text) : Encipher(text, sign));
  };
  for (int i = 0; i < kModules; ++i) {
    std::string name = "m";
    name += std::to_string(i);
    write(name, ModuleText(i));
  }
  write("main", MainText());
}

// One data folder per kind under a temporary root, removed at exit.
class DataFolders {
 public:
  static const DataFolders& Get() {
    static DataFolders folders;
    return folders;
  }
  const std::string& Of(Kind kind) const { return paths_[static_cast<int>(kind)]; }

  ~DataFolders() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

 private:
  DataFolders() {
    std::string pattern = (fs::temp_directory_path() / "krodu_boot_bench_XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make " + pattern);
    root_ = pattern;
    krodu::Launch::InitCryptUtil();
    const char* names[] = {"plain", "xor", "xxtea"};
    for (int k = 0; k < 3; ++k) {
      paths_[k] = (root_ / names[k]).string();
      WriteScripts(paths_[k], static_cast<Kind>(k));
    }
  }

  fs::path root_;
  std::string paths_[3];
};

// Errors the boot logs; the console is kept quiet.
int loggedErrors = 0;

void QuietLog() {
  static bool done = [] {
    engine::Log::SetConsoleEnabled(false);
    engine::Log::AddSink([](engine::LogLevel level, std::string_view) {
      if (level == engine::LogLevel::Error) ++loggedErrors;
    });
    return true;
  }();
  (void)done;
}

// Whether the main module ran to its end in this state.
bool MainRan(lua_State* L) {
  lua_getglobal(L, "BootPanels");
  lua_getglobal(L, "BootIdSum");
  bool ran = lua_tointeger(L, -2) == kModules &&
             lua_tointeger(L, -1) == static_cast<lua_Integer>(kModules) * (kModules - 1) / 2;
  lua_pop(L, 2);
  return ran;
}

// --- the raw state ---

// The module name's file under the folder in the first upvalue, as the boot maps it.
int RawSearcher(lua_State* L) {
  const auto* root = static_cast<const std::string*>(lua_touserdata(L, lua_upvalueindex(1)));
  std::string name = luaL_checkstring(L, 1);
  if (name.rfind("Assets.", 0) != 0) {
    lua_pushfstring(L, "no file for '%s'", name.c_str());
    return 1;
  }
  for (char& c : name)
    if (c == '.') c = '/';
  name[0] = 'a';
  std::string path = *root + "/" + name + ".lua.txt";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    lua_pushfstring(L, "no file '%s'", path.c_str());
    return 1;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string chunk = "@" + path;
  if (luaL_loadbuffer(L, text.data(), text.size(), chunk.c_str()) != LUA_OK) return lua_error(L);
  lua_pushlstring(L, path.data(), path.size());
  return 2;
}

// A fresh state that has required the main module from the folder.
lua_State* RawBoot(const std::string& folder) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  // The searcher goes right after package.preload.
  lua_getglobal(L, "package");
  lua_getfield(L, -1, "searchers");
  auto n = static_cast<lua_Integer>(lua_rawlen(L, -1));
  for (lua_Integer i = n; i >= 2; --i) {
    lua_rawgeti(L, -1, i);
    lua_rawseti(L, -2, i + 1);
  }
  lua_pushlightuserdata(L, const_cast<std::string*>(&folder));
  lua_pushcclosure(L, RawSearcher, 1);
  lua_rawseti(L, -2, 2);
  lua_pop(L, 2);
  if (luaL_dostring(L, "require(\"Assets.dev.platform.hall.script.main\")") != LUA_OK)
    lua_pop(L, 1);
  return L;
}

// --- the boot ---

// Boots a fresh engine from the folder; gives the seconds RunGame took, or a negative
// value when the main module did not run.
double TimedBoot(const std::string& folder) {
  engine::Player player;
  engine::Application::set_persistentDataPath(folder);
  int errorsBefore = loggedErrors;
  auto start = std::chrono::steady_clock::now();
  bool ran = true;
  try {
    krodu::Launch::RunGame();
  } catch (const std::exception&) {
    ran = false;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ran = ran && krodu::LuaEnvUtil::LuaEnv && MainRan(krodu::LuaEnvUtil::LuaEnv->state()) &&
        loggedErrors == errorsBefore;
  krodu::LuaEnvUtil::Clear();
  return ran ? seconds : -1;
}

double TimedRaw(const std::string& folder) {
  auto start = std::chrono::steady_clock::now();
  lua_State* L = RawBoot(folder);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  bool ran = MainRan(L);
  lua_close(L);
  return ran ? seconds : -1;
}

void BootAgainstRaw(benchmark::State& state, Kind kind) {
  QuietLog();
  const DataFolders& folders = DataFolders::Get();
  const std::string& folder = folders.Of(kind);
  const std::string& plain = folders.Of(Kind::Plain);
  krodu::LuaEnvUtil::Clear();
  // One untimed round of each: first bindings, warm file cache.
  if (TimedBoot(folder) < 0 || TimedRaw(plain) < 0) {
    state.SkipWithError("the main module did not run");
    return;
  }
  double bootTotal = 0, rawTotal = 0;
  for (auto _ : state) {
    double boot = TimedBoot(folder);
    double raw = TimedRaw(plain);
    if (boot < 0 || raw < 0) {
      state.SkipWithError("the main module did not run");
      break;
    }
    bootTotal += boot;
    rawTotal += raw;
    state.SetIterationTime(boot);
  }
  if (state.iterations() == 0 || rawTotal <= 0) return;
  const double n = static_cast<double>(state.iterations());
  state.counters["boot_ms"] = bootTotal / n * 1e3;
  state.counters["raw_ms"] = rawTotal / n * 1e3;
  state.counters["ratio"] = bootTotal / rawTotal;
}

void BootXor(benchmark::State& state) {
  BootAgainstRaw(state, Kind::Xor);
}
void BootXxtea(benchmark::State& state) {
  BootAgainstRaw(state, Kind::Xxtea);
}

BENCHMARK(BootXor)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BootXxtea)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
