#pragma once

#include <string>

#include "engine/core/error.h"

namespace engine::lua {

// A Lua error seen from C++: the error's text, and Lua's traceback as its stack trace.
class LuaException : public engine::Exception {
 public:
  LuaException(const std::string& message, std::string traceback)
      : engine::Exception(message, std::move(traceback)) {}
};

// A bad argument or a misuse detected by the binding; becomes a Lua error.
class BindingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace engine::lua
