#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/lua/env.h"

namespace testing_support {

// Runs a chunk in `env`; a Lua error fails the running test with its message and stack
// and gives no results.
inline std::vector<engine::lua::LuaValue> RunLuaChunk(engine::lua::LuaEnv& env,
                                                      const std::string& code) {
  try {
    return env.DoString(code, "test");
  } catch (const engine::lua::LuaException& e) {
    ADD_FAILURE() << e.what() << "\n" << e.stackTrace();
    return {};
  }
}

}  // namespace testing_support
