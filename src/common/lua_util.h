#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "engine/lua/env.h"

namespace krodu {

// Where the one Lua environment of the process is kept. The script host (LuaEnvUtil,
// which derives from this) makes, replaces and ends it; the services below the script
// host read it here.
class LuaEnvHolder {
 public:
  // The environment, or none. Scripts may read and write it (as LuaEnvUtil.LuaEnv).
  inline static std::shared_ptr<engine::lua::LuaEnv> LuaEnv;
};

// Sequences to and from 1-based Lua tables (program code only).
class LuaUtil {
 public:
  // None without an environment; a new table of it with the elements under 1, 2, 3 ...
  template <class Sequence>
  static std::optional<engine::lua::LuaTable> ToLuaArray(const Sequence* sequence);
  template <class T>
  static std::vector<T> ToTypedArray(const engine::lua::LuaTable& table);
};

}  // namespace krodu

#include "engine/lua/marshal.h"

template <class Sequence>
std::optional<engine::lua::LuaTable> krodu::LuaUtil::ToLuaArray(const Sequence* sequence) {
  const auto& env = LuaEnvHolder::LuaEnv;
  if (!env || !env->alive()) return std::nullopt;
  engine::lua::LuaTable table = env->NewTable();
  if (!sequence) return table;
  lua_State* L = env->state();
  table.Push(L);
  lua_Integer key = 0;
  for (const auto& element : *sequence) {
    engine::lua::Push(L, element);
    lua_rawseti(L, -2, ++key);
  }
  lua_pop(L, 1);
  return table;
}

template <class T>
std::vector<T> krodu::LuaUtil::ToTypedArray(const engine::lua::LuaTable& table) {
  std::vector<T> out;
  lua_State* L = table.state();
  if (!L) return out;
  int64_t n = table.Length();
  out.reserve(static_cast<size_t>(n));
  for (int64_t i = 1; i <= n; ++i)
    out.push_back(engine::lua::ValueAs<T>(L, table.RawGet(engine::lua::LuaValue(i))));
  return out;
}
