#pragma once

// Lua 5.4, built as C++: a Lua error is a C++ throw, so destructors run when one
// unwinds our frames. Never `catch (...)` around Lua calls: that would swallow
// Lua's own error. Our errors must not cross into Lua: the binding turns them
// into Lua errors at every bound function.
#include <lua.hpp>
