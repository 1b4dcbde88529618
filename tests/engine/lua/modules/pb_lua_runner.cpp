// What lua-protobuf's own suite runs as its `lua` program (io.popen(arg[-1] .. " t.lua")): the
// script named first, in a LuaEnv with the program's built-in modules, its standard streams
// those of this process.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/lua/error.h"
#include "script/lua_env_util.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s script.lua\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 2;
  }
  const std::string chunk(std::istreambuf_iterator<char>(in), {});
  krodu::LuaEnvUtil::LuaEnv = engine::lua::LuaEnv::Create();
  krodu::LuaEnvUtil::openLibs();
  int status = 0;
  try {
    krodu::LuaEnvUtil::LuaEnv->DoString(chunk, std::string("@") + argv[1]);
  } catch (const engine::lua::LuaException& e) {
    std::fprintf(stderr, "%s\n", e.what());
    status = 1;
  }
  krodu::LuaEnvUtil::LuaEnv->Dispose();
  krodu::LuaEnvUtil::LuaEnv.reset();
  return status;
}
