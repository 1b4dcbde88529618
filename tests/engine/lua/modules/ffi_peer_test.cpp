// cffi-lua's own test suite, run unchanged from the peers folder: each test file goes through
// the suite's runner.lua inside a LuaEnv with the built-in modules, "cffi" being our "ffi",
// and testlib.cc built as the library the tests load.
//
// A few checks exercise what "ffi" documents as different, or what only cffi-lua offers.
// Those lines are left out of the run; kLeftOut names each with its reason.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <lua.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/lua/env.h"
#include "engine/lua/error.h"
#include "engine/lua/modules/modules.h"
#include "support/dir_loader.h"

namespace {

const std::string kTestsDir = FFI_PEER_TESTS_DIR;

struct LeftOut {
  const char* file;
  int first, last;     // line range
  const char* marker;  // text the range holds, so that a changed suite fails the run
  const char* reason;
};

constexpr char kToNumber[] = "ffi.tonumber is a cffi-only extra";
constexpr char kReferences[] = "C++ reference types are a documented deviation";

const LeftOut kLeftOut[] = {
    {"callbacks.lua", 7, 7, "ffi.tonumber", kToNumber},
    {"globals.lua", 18, 20, "(&)", kReferences},
    {"istype.lua", 18, 18, "(&)", kReferences},
    {"istype.lua", 21, 21, "struct foo &", kReferences},
    {"istype.lua", 24, 29, "(&)", kReferences},
    {"istype.lua", 33, 34, "int &", kReferences},
    {"parameterized.lua", 3, 46, "$", "'$' parameters are a documented deviation"},
    {"scalar.lua", 3, 18, "ffi.eval", "ffi.eval is a cffi-only extra"},
    {"scalar.lua", 26, 26, "ffi.tonumber", kToNumber},
    {"scalar.lua", 34, 35, "ffi.tonumber", kToNumber},
    {"scalar.lua", 53, 53, "ffi.tonumber", kToNumber},
    {"scalar.lua", 55, 58, "ffi.nullptr", "ffi.nullptr is a cffi-only extra"},
    {"simple.lua", 9, 13, "ffi.tonumber", kToNumber},
    {"simple_pass.lua", 7, 36, "ffi.addressof",
     "ffi.addressof is a cffi-only extra: every check of val_test reads the bytes through it"},
    {"table_init.lua", 86, 86, "ffi.tonumber", kToNumber},
    {"table_init.lua", 91, 91, "ffi.tonumber", kToNumber},
    {"table_init.lua", 96, 96, "ffi.tonumber", kToNumber},
    {"unionval.lua", 8, 10, "ffi.abi(\"unionval\")",
     "the \"unionval\" abi flag is a cffi-only extra; the union passing it guards runs"},
};

// The test file with its left-out lines blanked, so line numbers in messages still match.
std::string Masked(const std::string& file, std::string text) {
  std::vector<size_t> starts = {0};
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') starts.push_back(i + 1);
  for (const LeftOut& l : kLeftOut) {
    if (file != l.file) continue;
    size_t from = starts.at(static_cast<size_t>(l.first - 1));
    size_t to = static_cast<size_t>(l.last) < starts.size() ? starts[static_cast<size_t>(l.last)]
                                                            : text.size();
    std::string range = text.substr(from, to - from);
    if (range.find(l.marker) == std::string::npos)
      throw std::runtime_error(file + ": lines " + std::to_string(l.first) + "-" +
                               std::to_string(l.last) + " no longer hold '" + l.marker + "'");
    for (size_t i = from; i < to; ++i)
      if (text[i] != '\n') text[i] = ' ';
  }
  return text;
}

// dofile(name) for the runner: the test file `name`.lua through the folder loader, masked.
int DoFile(lua_State* L) {
  std::string name = luaL_checkstring(L, 1);
  std::string chunk = name;
  std::optional<engine::Bytes> bytes = testing_support::DirLoader(kTestsDir)(chunk);
  if (!bytes) return luaL_error(L, "no test file '%s'", name.c_str());
  std::string text;
  try {
    text = Masked(name + ".lua", std::string(bytes->begin(), bytes->end()));
  } catch (const std::exception& e) {
    return luaL_error(L, "%s", e.what());
  }
  if (luaL_loadbuffer(L, text.data(), text.size(), ("@" + chunk).c_str()) != LUA_OK)
    return lua_error(L);
  lua_call(L, 0, 0);
  return 0;
}

// The environment the runner and the tests read: only the path of the built helper library.
int GetEnv(lua_State* L) {
  if (std::string_view(luaL_checkstring(L, 1)) != "TESTLIB_PATH") return 0;
  lua_pushstring(L, FFI_PEER_TESTLIB);
  return 1;
}

// A skipped test would end the process; here it is a failure like any other.
int Exit(lua_State* L) {
  return luaL_error(L, "the test exited with status %d",
                    static_cast<int>(luaL_optinteger(L, 1, 0)));
}

std::vector<std::string> TestFiles() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(kTestsDir)) {
    std::string stem = entry.path().stem().string();
    if (entry.path().extension() == ".lua" && stem != "runner" && stem != "testlib")
      names.push_back(stem);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class CffiSuite : public ::testing::TestWithParam<std::string> {};

TEST_P(CffiSuite, Passes) {
  auto env = engine::lua::LuaEnv::Create();
  env->AddBuiltin("ffi", engine::lua::OpenFfi);
  env->AddBuiltin("cffi", engine::lua::OpenFfi);  // the same module under the suite's name
  env->AddBuiltin("lpeg", engine::lua::OpenLpeg);
  env->AddBuiltin("pb", engine::lua::OpenPb);
  env->AddBuiltin("rapidjson", engine::lua::OpenRapidJson);
  env->AddLoader(testing_support::DirLoader(kTestsDir));

  lua_State* L = env->state();
  lua_createtable(L, 1, 1);
  lua_pushstring(L, (kTestsDir + "/runner.lua").c_str());
  lua_rawseti(L, -2, 0);
  lua_pushstring(L, GetParam().c_str());
  lua_rawseti(L, -2, 1);
  lua_setglobal(L, "arg");
  lua_pushcfunction(L, DoFile);
  lua_setglobal(L, "dofile");
  lua_getglobal(L, "os");
  lua_pushcfunction(L, Exit);
  lua_setfield(L, -2, "exit");
  lua_pushcfunction(L, GetEnv);
  lua_setfield(L, -2, "getenv");
  lua_pop(L, 1);

  try {
    env->DoString("require 'runner'", "suite");
  } catch (const engine::lua::LuaException& e) {
    ADD_FAILURE() << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Files, CffiSuite, ::testing::ValuesIn(TestFiles()),
                         [](const auto& info) { return info.param; });

}  // namespace
