// The native call bridge end to end: scripts, the bridge and the file facade over the
// JNI host on a real JVM with the stand-in host classes.
#include <gtest/gtest.h>

#include <fstream>

#include "bridge/global_object.h"
#include "bridge/native_util.h"
#include "engine/core/application.h"
#include "engine/core/scene_object.h"
#include "engine/host/jni_host.h"
#include "platform/fish_analytics.h"
#include "platform/game_util.h"
#include "resources/file_util.h"
#include "script/lua_env_util.h"
#include "support/player_fixture.h"
#include "support/temp_dir.h"

namespace {

using engine::LogLevel;
using engine::lua::LuaValue;
using krodu::AndroidUtil;

constexpr const char* kAppUtil = "com.velmo.base.util.AppUtil";

class JvmBridge : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
#ifndef KRODU_TEST_JAVA_CLASSES
    GTEST_SKIP() << "no JDK (javac) was found when the build was configured";
#else
    engine::host::JniHostConfig config;
    config.classPath = {KRODU_TEST_JAVA_CLASSES};
    config.options = {"-Xcheck:jni"};
    host_ = engine::host::JniAndroidHost::Start(config);
    engine::host::AndroidHost::Install(host_);
    engine::Application::set_persistentDataPath(data_.path().string());
    krodu::FileUtil::Init();
    krodu::LuaEnvUtil::Init();
    LuaValue ignored;
    ASSERT_TRUE(AndroidUtil::CallStaticMethod(kAppUtil, "setAssetDir", "(Ljava/lang/String;)V",
                                              ignored, {LuaValue(assets_.path().string())}));
#endif
  }
  void TearDown() override {
    krodu::LuaEnvUtil::Clear();
    krodu::NativeUtil::ClearAllLuaFunctionGCInfo();
    engine::host::AndroidHost::Install(nullptr);
    host_.reset();
    PlayerTest::TearDown();
  }
  static void Write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  std::shared_ptr<engine::host::JniAndroidHost> host_;
  testing_support::TempDir data_, assets_;
};

TEST_F(JvmBridge, SignaturesOfTheHostsMethods) {
  struct Case {
    const char* method;
    const char* signature;
    std::vector<LuaValue> args;
    bool ok;
    const char* log;
  };
  for (const Case& c : std::vector<Case>{
           {"isLongerThan",
            "(Ljava/lang/String;I)Z",
            {LuaValue("abcdef"), LuaValue(3.0)},
            true,
            nullptr},
           {"takeObject",
            "(Ljava/lang/Object;)V",
            {LuaValue("x")},
            false,
            "CallStaticMethod Error:ErrorInvalidSignature"},
           {"takeDouble",
            "(D)V",
            {LuaValue(1.5)},
            false,
            "CallStaticMethod Error:ErrorTypeNotSupport"},
           {"halfOf",
            "(I)D",
            {LuaValue(int64_t{4})},
            false,
            "CallStaticMethod Error:ErrorInvalidSignature"},
           {"noSuchMethod", "()V", {}, false, nullptr},
       }) {
    log_.Clear();
    LuaValue ret;
    EXPECT_EQ(AndroidUtil::CallStaticMethod(kAppUtil, c.method, c.signature, ret, c.args), c.ok)
        << c.method;
    if (c.ok) {
      EXPECT_TRUE(ret.AsBool());
    }
    if (c.log)
      EXPECT_TRUE(log_.Contains(LogLevel::Info, c.log)) << c.method;
    else
      EXPECT_FALSE(log_.Contains(LogLevel::Info, "CallStaticMethod Error:")) << c.method;
  }
  EXPECT_TRUE(
      AndroidUtil::IsExitStaticMethod(kAppUtil, "echo", "(Ljava/lang/String;)Ljava/lang/String;"));
  EXPECT_FALSE(AndroidUtil::IsExitStaticMethod("no.such.Class", "echo", "()V"));
}

TEST_F(JvmBridge, ScriptsCallTheHostAndTheHostCallsBack) {
  engine::SceneObject::Create("GlobalObject")->AddComponent<krodu::GlobalObject>();
  auto env = krodu::LuaEnvUtil::LuaEnv;
  env->DoString(R"(
    local ok, text = AndroidUtil.CallStaticMethod("com.velmo.base.util.AppUtil", "echo",
        "(Ljava/lang/String;)Ljava/lang/String;", "渔场 🐟")
    assert(ok and text == "渔场 🐟", tostring(text))
    ok = AndroidUtil.CallStaticMethod("com.velmo.base.util.AppUtil", "callLuaFunction",
        "(Ljava/lang/String;ILjava/lang/String;)V", "gcTime=0", "GlobalObject",
        function(x) heard = x end, "hello")
    assert(ok)
  )");
  Step();  // the host's message waits in the main thread's queue
  EXPECT_EQ(env->Global().Get("heard").AsString(), "hello");
  EXPECT_EQ(krodu::NativeUtil::notGCLuaFunctions.size(), 1u);
}

TEST_F(JvmBridge, PackageFilesReadThroughTheAssetManagerUnlessTheDataFolderHasThem) {
  Write(assets_.path() / "assets/dev/p.txt", "from the package");
  EXPECT_EQ(krodu::FileUtil::GetStringFromFile("assets/dev/p.txt"), "from the package");
  EXPECT_EQ(krodu::FileUtil::FileSize("assets/dev/p.txt"), 16);
  Write(data_.path() / "assets/dev/p.txt", "downloaded");
  EXPECT_EQ(krodu::FileUtil::GetStringFromFile("assets/dev/p.txt"), "downloaded");
  EXPECT_FALSE(krodu::FileUtil::IsFileExist("assets/dev/none.txt"));
}

TEST_F(JvmBridge, AppQueriesThroughTheHost) {
  using krodu::GameUtil;
  EXPECT_EQ(GameUtil::GetChannelName(), "test-channel");
  EXPECT_EQ(GameUtil::GetBinVersion(), "1.2.3");
  EXPECT_EQ(GameUtil::GetVersionName(), "1.2.3-test");
  EXPECT_EQ(GameUtil::GetGameName(), "fishing");
  EXPECT_EQ(GameUtil::GetAppName(), "深海捕鱼");
  EXPECT_EQ(GameUtil::GetVersionCode(), 5'000'000'001);  // beyond 32 bits
  EXPECT_TRUE(GameUtil::IsInstalledApp("com.velmo.installed"));
  EXPECT_FALSE(GameUtil::IsInstalledApp("com.velmo.other"));
  EXPECT_TRUE(GameUtil::OpenUrl("https://example.invalid/"));
  EXPECT_FALSE(GameUtil::OpenUrl("ftp://example.invalid/"));
  EXPECT_TRUE(GameUtil::Restart());
  EXPECT_FALSE(krodu::FishAnalytics::getIntegrationAnalyticsState());
}

}  // namespace
