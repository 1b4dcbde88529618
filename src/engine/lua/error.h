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

// A misuse detected by the binding, or a bad argument (ArgError); becomes a Lua error.
class BindingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An argument that does not convert: the stack index it was read from and what is wrong
// with it ("integer expected, got string"). The bound call that read it names the
// argument by its number, as Lua counts it.
class ArgError : public BindingError {
 public:
  ArgError(int index, const std::string& problem) : BindingError(problem), index_(index) {}
  int index() const { return index_; }

 private:
  int index_;  // absolute
};

}  // namespace engine::lua
