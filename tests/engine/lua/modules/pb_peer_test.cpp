// lua-protobuf's own test suite, run unchanged from the peers folder: test.lua with its
// luaunit, protoc and serpent through the folder loader, inside a LuaEnv with the program's
// built-in modules. Its io test runs `arg[-1] t.lua` through io.popen, the `lua` program of the
// suite; here that is pb_lua_runner, which runs the script with the same modules.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/lua/env.h"
#include "engine/lua/error.h"
#include "script/lua_env_util.h"
#include "support/dir_loader.h"
#include "support/temp_dir.h"

namespace {

// os.exit(status) of the suite: the status, then an error that ends the run.
int Exit(lua_State* L) {
  const int status = lua_isboolean(L, 1) ? (lua_toboolean(L, 1) ? 0 : 1)
                                         : static_cast<int>(luaL_optinteger(L, 1, 0));
  lua_pushinteger(L, status);
  lua_setglobal(L, "suite_status");
  return luaL_error(L, "the suite exited with status %d", status);
}

TEST(PbPeerSuite, PassesLuaProtobufTests) {
  // The suite writes its .proto and .pb files to the working folder.
  testing_support::TempDir work;
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(work.path());

  auto env = engine::lua::LuaEnv::Create();
  krodu::LuaEnvUtil::LuaEnv = env;
  krodu::LuaEnvUtil::openLibs();
  env->AddLoader(testing_support::DirLoader(PB_PEER_DIR));

  lua_State* L = env->state();
  lua_createtable(L, 1, 2);
  lua_pushstring(L, PB_LUA_RUNNER);
  lua_rawseti(L, -2, -1);
  lua_pushstring(L, "test.lua");
  lua_rawseti(L, -2, 0);
  lua_pushstring(L, "--verbose");
  lua_rawseti(L, -2, 1);
  lua_setglobal(L, "arg");
  lua_getglobal(L, "os");
  lua_pushcfunction(L, Exit);
  lua_setfield(L, -2, "exit");
  lua_pop(L, 1);

  std::string error;
  try {
    env->DoString("require 'test'", "suite");
  } catch (const engine::lua::LuaException& e) {
    error = e.what();
  }
  lua_getglobal(L, "suite_status");
  EXPECT_TRUE(lua_isinteger(L, -1)) << "the suite did not finish: " << error;
  EXPECT_EQ(lua_tointeger(L, -1), 0) << "failed tests, listed above";
  lua_pop(L, 1);

  env->Dispose();
  krodu::LuaEnvUtil::LuaEnv.reset();
  std::filesystem::current_path(before);
}

}  // namespace
