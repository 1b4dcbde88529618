#pragma once

#include <exception>
#include <string>

#include "engine/lua/lua.h"

namespace engine::lua {

// Runs the body of a module's lua_CFunction, turning a C++ exception into a Lua
// error "<module>.<name>: <message>". Lua's own errors are no std::exception and
// pass through untouched.
template <typename Body>
int Guarded(lua_State* L, const char* module, const char* name, Body&& body) {
  std::string message;
  try {
    return body();
  } catch (const std::exception& e) {
    message = e.what();
  }
  return luaL_error(L, "%s.%s: %s", module, name, message.c_str());
}

}  // namespace engine::lua
