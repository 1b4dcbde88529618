// The boot: the scene "Launch", its start-up component and the boot sequence.
#include "boot/launch.h"

#include <gtest/gtest.h>

#include <fstream>

#include "boot/launch_scene.h"
#include "boot/sign_keys.h"
#include "engine/core/application.h"
#include "engine/host/android_host.h"
#include "engine/ui/text.h"
#include "package_builder.h"
#include "resources/asset_bundle_util.h"
#include "resources/crypt_util.h"
#include "script/lua_env_util.h"
#include "support/player_fixture.h"
#include "support/temp_dir.h"

namespace {

using engine::LogLevel;
using engine::host::JavaValue;
using krodu::AutomationBootstrap;
using krodu::Launch;

// A host that answers the two calls the boot makes.
class FakeHost : public engine::host::AndroidHost {
 public:
  std::optional<std::string> launchParam;
  std::optional<std::string> channel;
  std::vector<std::string> calls;

  bool present() const override { return true; }
  bool HasStaticMethod(const std::string&, const std::string&, const std::string&) override {
    return true;
  }
  bool CallStatic(const std::string& cls, const std::string& method, const std::string& signature,
                  const std::vector<JavaValue>&, JavaValue& result) override {
    calls.push_back(cls + "." + method + signature);
    const auto& answer = method == "getLaunchParam" ? launchParam : channel;
    if (!answer) return false;
    result = *answer;
    return true;
  }
  std::unique_ptr<engine::host::AssetStream> OpenAsset(const std::string&) override {
    return nullptr;
  }
};

class Boot : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    engine::Application::set_persistentDataPath(data_.path().string());
    Launch::LaunchParam.reset();
  }
  void TearDown() override {
    engine::host::AndroidHost::Install(nullptr);
    krodu::LuaEnvUtil::Clear();
    PlayerTest::TearDown();
  }
  void WriteMain(const std::string& code) {
    auto path = data_.path() / "assets/dev/platform/hall/script/main.lua.txt";
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << code;
  }
  std::shared_ptr<FakeHost> InstallHost() {
    auto host = std::make_shared<FakeHost>();
    engine::host::AndroidHost::Install(host);
    return host;
  }
  testing_support::TempDir data_;
};

TEST_F(Boot, TheLaunchSceneBootsTheMainModuleWithoutAHost) {
  WriteMain("Engine.Debug.Log('main module running') booted = true");
  krodu::RegisterLaunchScene();
  player().Start("Launch");
  EXPECT_FALSE(Launch::LaunchParam.has_value());
  EXPECT_TRUE(log_.Contains(LogLevel::Info, "load: game start at:"));
  EXPECT_TRUE(log_.Contains(LogLevel::Info, "main module running"));
  ASSERT_NE(krodu::LuaEnvUtil::LuaEnv, nullptr);
  EXPECT_TRUE(krodu::LuaEnvUtil::LuaEnv->Global().Get("booted").AsBool());
  EXPECT_EQ(log_.Count(LogLevel::Error), 0);

  // A second boot (as a soft restart does) leaves the same four sign pairs.
  Launch::RunGame();
  EXPECT_EQ(krodu::CryptUtil::cxxteaSignKey().size() + krodu::CryptUtil::xxteaSignKey().size(), 4u);
}

TEST_F(Boot, AMissingMainModuleIsLoggedAndTheBootCompletes) {
  Launch::RunGame();
  auto errors = log_.messages(LogLevel::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("error during require main:", 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find("Assets.dev.platform.hall.script.main"), std::string::npos);
  EXPECT_NE(krodu::LuaEnvUtil::LuaEnv, nullptr);
}

TEST_F(Boot, AFailingStepEndsTheBootWithItsStackTrace) {
  // The module's own error is caught by the chunk's protected require; taking away the
  // log class the chunk reports with makes the chunk itself fail, outside it.
  WriteMain("Engine.Debug = nil error('boom at load')");
  krodu::RegisterLaunchScene();
  player().Start("Launch");
  auto errors = log_.messages(LogLevel::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("attempt to index a nil value (field 'Debug')"), std::string::npos)
      << errors[0];
  EXPECT_NE(errors[0].find("\nstack traceback:"), std::string::npos) << errors[0];
}

TEST_F(Boot, TheWholeBootOpensTheCatalogueTheRootAndTheDefaultFont) {
  pack::BuildPackage(R"({
    "bundles": [{"path": "assets/dev/font.bundle", "storage": "obfuscate", "offset": 16, "assets": [
      {"path": "Assets/dev/platform/framework/res/font/W120 SDF.asset", "kind": "font", "pointSize": 42}]}],
    "root": {"path": "assets/dev/AssetBundles.bundle", "storage": "sign", "sign": "YUa0qpVb"},
    "packageInfo": {"path": "assets/dev/platform/packages/packagesInfo/platform.json", "sign": "P46EuJ53"}
  })",
                     data_.path(), data_.path());
  WriteMain("booted = AssetBundleUtil.GetLoadedBundleCount()");
  engine::SdfTextSettings::defaultFontAsset = nullptr;
  Launch::RunGame();
  EXPECT_EQ(log_.Count(LogLevel::Error), 0);
  ASSERT_TRUE(krodu::AssetBundleUtil::GetRootManifest());
  EXPECT_EQ(krodu::AssetBundleUtil::GetAllAssetBundleNames(),
            std::vector<std::string>{"assets/dev/font.bundle"});
  ASSERT_TRUE(engine::SdfTextSettings::defaultFontAsset);
  EXPECT_EQ(engine::SdfTextSettings::defaultFontAsset->name(), "W120 SDF");
  // The main module ran after the font's bundle was opened, with the root.
  EXPECT_EQ(krodu::LuaEnvUtil::LuaEnv->Global().Get("booted").AsInteger(), 2);

  // A catalogue that is no JSON ends the boot before the root bundle and the scripts.
  std::ofstream(data_.path() / "assets/dev/platform/packages/packagesInfo/platform.json") << "{";
  krodu::RegisterLaunchScene();
  player().Start("Launch");
  auto errors = log_.messages(LogLevel::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("malformed JSON"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find('\n'), std::string::npos);  // with its stack trace
  EXPECT_FALSE(krodu::AssetBundleUtil::rootAssetBundle);
  ASSERT_TRUE(krodu::LuaEnvUtil::LuaEnv);
  EXPECT_TRUE(krodu::LuaEnvUtil::LuaEnv->Global().Get("booted").isNil());
  krodu::AssetBundleUtil::Clear();
}

TEST_F(Boot, TheBootsByteKeyRegisteredFromLuaDeciphersTheBootsFiles) {
  // The byte key as a Lua string literal, from this build's setting.
  std::string key;
  for (uint8_t b : krodu::Bytes({KRODU_XOR_KEY_BYTES})) key += "\\" + std::to_string(b);
  auto write = [&](const std::string& relative, const std::string& code) {
    auto path = data_.path() / relative;
    std::filesystem::create_directories(path.parent_path());
    krodu::Bytes file = pack::SignPrefixed(krodu::ToBytes(code), "kkmwb9");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
  };
  // The main module, under the byte key's sign, puts the script's own pair in place of the
  // boot's and requires a second module under the same sign.
  write("assets/dev/platform/hall/script/main.lua.txt",
        "CryptUtil.ClearCXXTEASignKey() CryptUtil.AddCXXTSignKey('kkmwb9', '" + key +
            "') booted = require('Assets.dev.second').word");
  write("assets/dev/second.lua.txt", "return {word = 'deciphered'}");
  Launch::RunGame();
  for (const std::string& error : log_.messages(LogLevel::Error)) ADD_FAILURE() << error;
  const krodu::Bytes bootKey{KRODU_XOR_KEY_BYTES};
  ASSERT_EQ(krodu::CryptUtil::cxxteaSignKey().size(), 1u);
  EXPECT_EQ(krodu::CryptUtil::cxxteaSignKey()[0].keyBytes, bootKey);
  EXPECT_EQ(krodu::LuaEnvUtil::LuaEnv->Global().Get("booted").AsString(), "deciphered");
}

TEST_F(Boot, LaunchParameterAndAutomation) {
  auto host = InstallHost();
  host->launchParam = R"({"channel": "qa-test-01"})";
  host->channel = "store";
  Launch::InitLaunchParam();
  EXPECT_EQ(Launch::LaunchParam, host->launchParam);
  EXPECT_TRUE(AutomationBootstrap::IsEnableAutomation());
  EXPECT_EQ(std::count(host->calls.begin(), host->calls.end(),
                       "com.velmo.base.util.AppUtil.getChannelName()Ljava/lang/String;"),
            0);

  struct Case {
    std::optional<std::string> param;
    std::optional<std::string> hostChannel;
    bool automation;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"other": 1})", "beta_TEST_2", true},  // no channel: the host's
           {"{", "Test", true},                       // malformed: warned, the host's
           {std::nullopt, "tes", false},
           {std::nullopt, std::nullopt, false},  // the host call fails
           {R"({"channel": ""})", "release", false},
       }) {
    Launch::LaunchParam = c.param;
    host->channel = c.hostChannel;
    EXPECT_EQ(AutomationBootstrap::IsEnableAutomation(), c.automation)
        << c.param.value_or("(none)") << " / " << c.hostChannel.value_or("(none)");
  }
  EXPECT_TRUE(log_.Contains(LogLevel::Warning, "[Automation] Parse launch param failed: "));

  // A failed host call keeps the earlier launch parameter.
  Launch::LaunchParam = "kept";
  host->launchParam.reset();
  Launch::InitLaunchParam();
  EXPECT_EQ(Launch::LaunchParam, "kept");

  AutomationBootstrap::TryInitAutomation();
  EXPECT_TRUE(AutomationBootstrap::hasTriedInit);
}

}  // namespace
