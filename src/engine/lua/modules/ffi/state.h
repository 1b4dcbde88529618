#pragma once

// Per-Lua-state data of the "ffi" module: the C type table, libffi call descriptions and
// the callbacks (libffi closures) handed out to C code.

#include <ffi.h>

#include <lua.hpp>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/lua/modules/ffi/ctype.h"

namespace engine::lua::ffi {

// libffi description of a struct or union passed by value.
struct AggregateType {
  ffi_type type{};
  std::vector<ffi_type*> elements;  // null-terminated
};

// Prepared call interface of a non-variadic function type.
struct CallPlan {
  ffi_cif cif{};
  std::vector<ffi_type*> arg_types;
};

struct State;

struct Callback {
  Callback() = default;
  Callback(const Callback&) = delete;
  Callback& operator=(const Callback&) = delete;
  ~Callback() {
    if (closure != nullptr) ffi_closure_free(closure);
  }

  State* state = nullptr;
  const CType* func = nullptr;  // function type the closure implements
  ffi_cif cif{};
  std::vector<ffi_type*> arg_types;
  ffi_closure* closure = nullptr;
  void* code = nullptr;    // address C code calls
  int fn_ref = LUA_NOREF;  // the Lua function, LUA_NOREF once freed
};

struct State {
  TypeTable types;
  lua_State* main = nullptr;
  std::thread::id owner;
  int saved_errno = 0;
  // Threads currently inside a C call, innermost last: callbacks run on the innermost.
  std::vector<lua_State*> active;
  // Set when a callback raised an error; the C call that is returning re-raises it.
  bool callback_failed = false;
  int callback_error_ref = LUA_NOREF;  // table whose [1] holds the pending error value
  std::unordered_map<const void*, std::unique_ptr<Callback>> callbacks;
  std::vector<Callback*> free_callbacks;
  std::unordered_map<const CType*, std::unique_ptr<CallPlan>> plans;
  std::unordered_map<const Record*, std::unique_ptr<AggregateType>> aggregates;
};

// Lives in Lua-owned memory so that it outlasts the State it points to: finalizers that run
// while the Lua state closes find `state` null instead of freed memory.
struct StateBox {
  State* state = nullptr;
};

// The State of the StateBox bound as upvalue 1 of every module function; raises a Lua error
// once the Lua state is closing and the module data is gone.
State& UpState(lua_State* L);

// Converts C++ exceptions thrown below a lua_CFunction into Lua errors. Lua's own errors are
// not std::exceptions, so they pass through untouched.
template <lua_CFunction F>
int Guarded(lua_State* L) {
  std::string msg;
  try {
    return F(L);
  } catch (const std::exception& e) {
    msg = e.what();
  }
  return luaL_error(L, "%s", msg.c_str());
}

}  // namespace engine::lua::ffi
