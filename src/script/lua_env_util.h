#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "engine/lua/env.h"

namespace krodu {

// The one Lua environment of the process: made with its built-in modules and
// module loader, disposed at once or after a delay; and where a module's file is.
class LuaEnvUtil {
 public:
  // The environment, or none. Scripts may read and write it.
  static std::shared_ptr<engine::lua::LuaEnv> LuaEnv;

  static void Init();
  static void openLibs();
  // The two candidate files of a module name: in the writable data folder, then the package.
  static std::array<std::string, 2> LuaSearchPaths(const std::string& moduleName);
  // The registered loader: the module name in, the chunk name out.
  static std::optional<Bytes> PureLuaFileLoader(std::string& filepath);
  // The text-asset loader, for scripts that add it: the module's text asset from the
  // bundles, its bytes as they are. A miss of a name rooted at "Assets" raises.
  static std::optional<Bytes> AssetBundleLuaLoader(std::string& filepath);
  static void DelayClear(float time);
  static void Clear();
  // Ends the environment at the program's end, before the scene goes: what the
  // components and the host kept of it is let go without warnings.
  static void ClearAtExit();

  // Replaces the environment as a script's assignment does: the old one is kept as it
  // was, not disposed (a script may still be running in it).
  static void SetLuaEnv(std::shared_ptr<engine::lua::LuaEnv> env);

 private:
  static std::vector<std::shared_ptr<engine::lua::LuaEnv>> retired_;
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
  if (!LuaEnvUtil::LuaEnv || !LuaEnvUtil::LuaEnv->alive()) return std::nullopt;
  engine::lua::LuaTable table = LuaEnvUtil::LuaEnv->NewTable();
  if (!sequence) return table;
  lua_State* L = LuaEnvUtil::LuaEnv->state();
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
