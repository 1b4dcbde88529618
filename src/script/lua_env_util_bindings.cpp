#include "engine/lua/bind.h"
#include "script/bindings.h"
#include "script/lua_env_util.h"

namespace krodu {

using engine::lua::Class;

void BindLuaEnvUtil() {
  Class<engine::lua::LuaEnv>("LuaEnv")
      .Method("DoString",
              [](engine::lua::LuaEnv& env, const std::string& chunk,
                 std::optional<std::string> chunkName) {
                return env.DoString(chunk, chunkName.value_or("chunk"));
              })
      .Method("Tick", &engine::lua::LuaEnv::Tick)
      // A loader from the scripts: a function of the module name that gives the module's
      // bytes (nil for none) and, optionally, its chunk name.
      .Method("AddLoader", [](engine::lua::LuaEnv& env, engine::lua::LuaFunction loader) {
        env.AddLoader([loader](std::string& name) -> std::optional<Bytes> {
          if (!loader.alive()) return std::nullopt;
          auto results = loader.Invoke(name);
          if (results.empty() || results[0].isNil()) return std::nullopt;
          if (results.size() > 1 && results[1].type() == engine::lua::LuaValue::Type::String)
            name = results[1].AsString();
          const std::string& bytes = results[0].AsString();
          return Bytes(bytes.begin(), bytes.end());
        });
      });
  Class<LuaEnvUtil>("LuaEnvUtil")
      .StaticProperty(
          "LuaEnv", [] { return LuaEnvUtil::LuaEnv; },
          [](std::shared_ptr<engine::lua::LuaEnv> env) { LuaEnvUtil::SetLuaEnv(std::move(env)); })
      .Static("Init", &LuaEnvUtil::Init)
      .Static("openLibs", &LuaEnvUtil::openLibs)
      .Static("LuaSearchPaths",
              [](const std::string& name) {
                auto paths = LuaEnvUtil::LuaSearchPaths(name);
                return std::vector<std::string>(paths.begin(), paths.end());
              })
      .Static("PureLuaFileLoader",
              [](std::string name) {
                std::optional<Bytes> bytes = LuaEnvUtil::PureLuaFileLoader(name);
                return std::make_tuple(bytes, name);
              })
      .Static("AssetBundleLuaLoader",
              [](std::string name) {
                std::optional<Bytes> bytes = LuaEnvUtil::AssetBundleLuaLoader(name);
                return std::make_tuple(bytes, name);
              })
      .Static("DelayClear", &LuaEnvUtil::DelayClear)
      .Static("Clear", &LuaEnvUtil::Clear);
}

}  // namespace krodu
