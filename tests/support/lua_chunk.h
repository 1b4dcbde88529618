#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/lua/lua.h"

namespace testing_support {

// Runs a chunk in a plain Lua state; a Lua error fails the assertion with its message.
inline ::testing::AssertionResult RunChunk(lua_State* L, const std::string& code) {
  if (luaL_loadbuffer(L, code.data(), code.size(), "=chunk") != LUA_OK ||
      lua_pcall(L, 0, 0, 0) != LUA_OK) {
    std::string message = lua_tostring(L, -1);
    lua_pop(L, 1);
    return ::testing::AssertionFailure() << message;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace testing_support
