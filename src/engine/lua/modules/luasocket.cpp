// LPeg and LuaSocket as Debian builds them for Lua 5.4, linked in. LuaSocket's Lua
// half (socket.lua) is embedded at build time, so the player needs no Lua path.
#include <cstddef>

#include "engine/lua/lua.h"
#include "engine/lua/modules/modules.h"

extern "C" {
int luaopen_lpeg(lua_State* L);
int luaopen_socket_core(lua_State* L);
}
extern const unsigned char kSocketLua[];
extern const std::size_t kSocketLua_size;

namespace engine::lua {

int OpenLpeg(lua_State* L) {
  return luaopen_lpeg(L);
}

int OpenSocketCore(lua_State* L) {
  return luaopen_socket_core(L);
}

int OpenSocket(lua_State* L) {
  const char* name = luaL_optstring(L, 1, "socket");
  if (luaL_loadbuffer(L, reinterpret_cast<const char*>(kSocketLua), kSocketLua_size,
                      "@socket.lua") != LUA_OK)
    return lua_error(L);
  lua_pushstring(L, name);
  lua_call(L, 1, 1);
  return 1;
}

}  // namespace engine::lua
