// The script host: module paths and loading, the environment tick, the dump.
#include "script/lua_env_util.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "common/timer.h"
#include "engine/core/application.h"
#include "engine/core/time.h"
#include "engine/host/package_folder_host.h"
#include "resources/crypt_util.h"
#include "resources/file_util.h"
#include "resources/xxtea.h"
#include "script/lua_env_behaviour.h"
#include "support/dir_loader.h"
#include "support/lua_run.h"
#include "support/player_fixture.h"
#include "support/temp_dir.h"

namespace {

using krodu::Bytes;
using krodu::LuaEnvUtil;

class ScriptHost : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    engine::Application::set_persistentDataPath(data_.path().string());
    krodu::FileUtil::Init();
    krodu::CryptUtil::Clear();
    LuaEnvUtil::Init();
  }
  void TearDown() override {
    LuaEnvUtil::Clear();
    krodu::CryptUtil::Clear();
    engine::host::AndroidHost::Install(nullptr);
    PlayerTest::TearDown();
  }
  void WriteData(const std::string& relative, const Bytes& bytes) {
    auto path = data_.path() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<engine::lua::LuaValue> Run(const std::string& code) {
    return testing_support::RunLuaChunk(*LuaEnvUtil::LuaEnv, code);
  }
  testing_support::TempDir data_;
};

TEST_F(ScriptHost, ModulePathScheme) {
  std::string ext = krodu::FileUtil::ExternalFullPath("");
  struct Case {
    const char* module;
    const char* relative;
  };
  for (const Case& c : std::vector<Case>{
           {"Assets.dev.platform.hall.script.main", "assets/dev/platform/hall/script/main.lua.txt"},
           {"Assets..a", "assets//a.lua.txt"},
           {"assets.x", ""},
           {"socket", ""},
           {"Assets", ""},
       }) {
    auto paths = LuaEnvUtil::LuaSearchPaths(c.module);
    EXPECT_EQ(paths[0], krodu::FileUtil::ExternalFullPath(c.relative)) << c.module;
    EXPECT_EQ(paths[1], krodu::FileUtil::InternalFullPath(c.relative)) << c.module;
  }
  EXPECT_EQ(LuaEnvUtil::LuaSearchPaths("Assets.a.b")[1], "/assets/a/b.lua.txt");
}

TEST_F(ScriptHost, RequireReadsTheDataFolderAndDeciphersBySign) {
  // "kk" + XOR with the key bytes {1, 2}.
  krodu::CryptUtil::AddCXXTSignKey("kk", Bytes{1, 2});
  std::string plain = "return {where = debug.getinfo(1, 'S').source}";
  Bytes ciphered = {'k', 'k'};
  for (size_t i = 0; i < plain.size(); ++i)
    ciphered.push_back(static_cast<uint8_t>(plain[i] ^ (i % 2 == 0 ? 1 : 2)));
  WriteData("assets/game/mod.lua.txt", ciphered);
  WriteData("assets/game/broken.lua.txt", krodu::ToBytes("return {"));

  auto results = Run("return require('Assets.game.mod').where");
  std::string full = krodu::FileUtil::ExternalFullPath("assets/game/mod.lua.txt");
  EXPECT_EQ(results.at(0).AsString(), "@" + full);

  try {
    LuaEnvUtil::LuaEnv->DoString("require('Assets.game.broken')", "test");
    ADD_FAILURE() << "no error";
  } catch (const engine::lua::LuaException& e) {
    std::string message = e.what();
    EXPECT_NE(message.find("broken.lua.txt"), std::string::npos) << message;
    EXPECT_NE(message.find("expected"), std::string::npos) << message;  // Lua's own words
  }
  // Names outside "Assets." have no file for the loader, and nothing else looks.
  try {
    LuaEnvUtil::LuaEnv->DoString("require('assets.game.mod')", "test");
    ADD_FAILURE() << "no error";
  } catch (const engine::lua::LuaException& e) {
    EXPECT_NE(std::string(e.what()).find("module 'assets.game.mod' not found"), std::string::npos);
  }
  // The built-in modules are there.
  Run("assert(require('rapidjson').encode({1}) == '[1]') assert(require('lpeg').match)"
      " assert(require('pb').load)");
}

TEST_F(ScriptHost, AModuleThatDoesNotDecipherIsReportedAndThePackageIsNotTried) {
  // Each module is whole in the package and damaged in the data folder.
  testing_support::TempDir package;
  engine::host::AndroidHost::Install(
      std::make_shared<engine::host::PackageFolderHost>(package.path()));
  krodu::CryptUtil::AddXXTEASignKey("XT", "module key");
  auto file = [](const std::string& code) {
    Bytes payload = krodu::XXTEA::Encrypt(krodu::ToBytes(code), std::string("module key"));
    Bytes out = krodu::ToBytes("XT");
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
  };
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    const char* reason;
  };
  const Case cases[] = {
      {"flipped", [](Bytes& b) { b[b.size() - 2] ^= 0x40; }, "the length word reads "},
      {"cut", [](Bytes& b) { b.erase(b.end() - 3, b.end()); }, "is cut off inside a 32-bit word"},
      {"cutword", [](Bytes& b) { b.erase(b.end() - 4, b.end()); }, "the length word reads "},
  };
  for (const Case& c : cases) {
    std::string relative = std::string("assets/game/") + c.name + ".lua.txt";
    Bytes whole = file("fromPackage = true return {}");
    auto packaged = package.path() / relative;
    std::filesystem::create_directories(packaged.parent_path());
    std::ofstream(packaged, std::ios::binary)
        .write(reinterpret_cast<const char*>(whole.data()),
               static_cast<std::streamsize>(whole.size()));
    Bytes damaged = whole;
    c.damage(damaged);
    WriteData(relative, damaged);
    log_.Clear();
    auto results = Run(std::string("local ok, err = pcall(require, 'Assets.game.") + c.name +
                       "') return ok, err, fromPackage");
    ASSERT_EQ(results.size(), 3u) << c.name;
    EXPECT_FALSE(results[0].AsBool()) << c.name;
    EXPECT_NE(results[1].AsString().find("not found"), std::string::npos) << results[1].AsString();
    EXPECT_TRUE(results[2].isNil()) << c.name << ": the package was tried";
    auto warnings = log_.messages(engine::LogLevel::Warning);
    ASSERT_EQ(warnings.size(), 1u) << c.name;
    std::string full = krodu::FileUtil::ExternalFullPath(relative);
    EXPECT_EQ(warnings[0].rfind(
                  "PureLuaFileLoader: " + full + " does not decipher: XXTEA sign \"XT\": ", 0),
              0u)
        << warnings[0];
    EXPECT_NE(warnings[0].find(c.reason), std::string::npos) << warnings[0];
  }
  // Without the damaged file the package's whole one loads.
  std::filesystem::remove(data_.path() / "assets/game/cut.lua.txt");
  auto results = Run("require('Assets.game.cut') return fromPackage");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].AsBool());
}

TEST_F(ScriptHost, ModulesComeOnlyFromPreloadAndTheProgramsLoaders) {
  // A main module in every place Lua's own searchers would look: the working folder and
  // the folder of each environment variable, as Lua text and as a C library (not a real
  // one: a searcher that tried it would fail with the file's name).
  testing_support::TempDir work;
  const std::string main = "Assets.dev.platform.hall.script.main";
  const std::string mainPath = "Assets/dev/platform/hall/script/main";
  auto put = [&](const std::string& dir, const std::string& relative) {
    auto path = work.path() / dir / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "found = true return {}";
  };
  put("cwd", mainPath + ".lua");
  put("cwd", "Assets.so");
  put("cwd", mainPath + ".so");
  const std::string expected = "module '" + main + "' not found:\n\tno field package.preload['" +
                               main + "']\n\tno module '" + main + "' from the program's loaders";
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(work.path() / "cwd");
  // The working folder alone, then with each variable in turn.
  for (std::string variable : {"", "LUA_PATH", "LUA_PATH_5_4", "LUA_CPATH", "LUA_CPATH_5_4"}) {
    if (!variable.empty()) {
      bool c = variable.find("CPATH") != std::string::npos;
      put(variable, mainPath + (c ? ".so" : ".lua"));
      std::string pattern = (work.path() / variable / (c ? "?.so" : "?.lua")).string();
      ::setenv(variable.c_str(), pattern.c_str(), 1);
    }
    LuaEnvUtil::Init();
    if (!variable.empty()) ::unsetenv(variable.c_str());
    auto results = Run(R"(
      local paths = package.path .. "|" .. package.cpath
      package.path, package.cpath = "./?.lua", "./?.so;./?/init.so"  -- no searcher reads them
      local ok, message = pcall(require, ")" +
                       main + R"(")
      return paths, ok, message, found
    )");
    ASSERT_EQ(results.size(), 4u) << variable;
    EXPECT_EQ(results[0].AsString(), "|") << variable;
    EXPECT_FALSE(results[1].AsBool()) << variable;
    EXPECT_EQ(results[2].AsString(), expected) << variable;
    EXPECT_TRUE(results[3].isNil()) << variable << ": a module file was run";
  }
  std::filesystem::current_path(cwd);

  // What the program adds is found: a preloaded module and the loaders.
  LuaEnvUtil::LuaEnv->AddLoader(testing_support::DirLoader((work.path() / "LUA_PATH").string()));
  auto results =
      Run("package.preload.pre = function() return 'preloaded' end "
          "return require('pre'), found == nil, require('" +
          main + "') ~= nil, found");
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0].AsString(), "preloaded");
  EXPECT_TRUE(results[1].AsBool());
  EXPECT_TRUE(results[3].AsBool());
}

TEST_F(ScriptHost, TickSharedByAllTickComponents) {
  auto env = LuaEnvUtil::LuaEnv;
  // 30 destroyed objects in the pool: one tick lets go of 20.
  std::vector<engine::Ref<engine::SceneObject>> objects;
  auto keep = env->NewTable();
  for (int i = 0; i < 30; ++i) {
    objects.push_back(engine::SceneObject::Create("o" + std::to_string(i)));
    keep.RawSet(engine::lua::LuaValue(static_cast<int64_t>(i + 1)),
                engine::lua::LuaValue(engine::lua::Box(objects.back())));
  }
  for (auto& o : objects) engine::Object::DestroyImmediate(o);
  auto a = engine::SceneObject::Create("ticker")->AddComponent<krodu::LuaEnvBehaviour>();
  engine::SceneObject::Create("ticker2")->AddComponent<krodu::LuaEnvBehaviour>();
  krodu::LuaEnvBehaviour::lastGCTime = 0;
  Step(1, 0.2f);
  EXPECT_EQ(env->pool().reverseCount(), 10);  // one tick, not two
  Step(1, 0.05f);                             // within 0.1 s of the last tick
  EXPECT_EQ(env->pool().reverseCount(), 10);
  a->LuaGC();  // at once, whatever the interval
  EXPECT_EQ(env->pool().reverseCount(), 0);
  EXPECT_EQ(a->MaxCheckPerTick(), 20);
}

TEST_F(ScriptHost, DumpTruncatesAndQuotes) {
  auto dumper = engine::SceneObject::Create("dumper")->AddComponent<krodu::LuaEnvBehaviour>();
  auto quoted = engine::SceneObject::Create("say \"hi\"");
  auto table = LuaEnvUtil::LuaEnv->NewTable();
  table.RawSet(1, engine::lua::LuaValue(engine::lua::Box(quoted)));
  std::string all = dumper->DumpReverseMapDetails(0);
  EXPECT_EQ(all.rfind("reverseMap.Count=1, objects.count=1\n", 0), 0u) << all;
  EXPECT_NE(
      all.find(
          "[0] idx=0 type=Engine.SceneObject name=\"say \\\"hi\\\"\" pool_match destroyed=False\n"),
      std::string::npos)
      << all;
  EXPECT_EQ(dumper->DumpReverseMapDetails(-1), all);

  auto handle = krodu::Timer::DelayDo(5, [](const krodu::TimerArg&) {});
  table.RawSet(2, engine::lua::LuaValue(engine::lua::Box(handle)));
  table.RawSet(3, engine::lua::LuaValue(engine::lua::Box(engine::SceneObject::Create("third"))));
  std::string two = dumper->DumpReverseMapDetails(2);
  EXPECT_NE(two.find("... truncated, maxEntries=2\n"), std::string::npos) << two;
  std::string three = dumper->DumpReverseMapDetails(3);
  EXPECT_EQ(three.find("truncated"), std::string::npos) << three;
  EXPECT_NE(
      three.find("type=TimerHandle name=\"\" pool_match alive=True owner=\"global_timer_object\""),
      std::string::npos)
      << three;
  LuaEnvUtil::Clear();
  EXPECT_EQ(dumper->DumpReverseMapDetails(2), "LuaEnv is null.");
  EXPECT_EQ(dumper->ObjectCountInPool(), 0);
}

TEST_F(ScriptHost, ClearDelayClearAndArrays) {
  auto empty = krodu::LuaUtil::ToLuaArray(static_cast<const std::vector<std::string>*>(nullptr));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->Length(), 0);
  std::vector<std::string> ab{"a", "b"};
  auto t = krodu::LuaUtil::ToLuaArray(&ab);
  EXPECT_EQ(t->RawGet(1).AsString(), "a");
  EXPECT_EQ(t->RawGet(2).AsString(), "b");
  EXPECT_EQ(krodu::LuaUtil::ToTypedArray<std::string>(*t), ab);

  LuaEnvUtil::DelayClear(0.5f);
  Step(1, 0.2f);
  EXPECT_NE(LuaEnvUtil::LuaEnv, nullptr);
  Step(3, 0.2f);
  EXPECT_EQ(LuaEnvUtil::LuaEnv, nullptr);
  Step(1, 0.2f);
  EXPECT_EQ(engine::SceneObject::Find("global_timer_object"), nullptr);
  LuaEnvUtil::Clear();  // a second clear does nothing
  EXPECT_FALSE(krodu::LuaUtil::ToLuaArray(&ab).has_value());
}

}  // namespace
