#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/lua_util.h"
#include "engine/lua/env.h"

namespace krodu {

// The one Lua environment of the process (LuaEnv, kept in LuaEnvHolder): made with its
// built-in modules and module loader, disposed at once or after a delay; and where a
// module's file is.
class LuaEnvUtil : public LuaEnvHolder {
 public:
  // Binds every class the scripts reach; Init runs it before it makes an environment.
  // The program's binding installs it as the program loads (bindings/bindings.cpp).
  static void (*bindClasses)();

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

}  // namespace krodu
