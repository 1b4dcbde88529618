// The Android host over JNI, on a real JVM with stand-ins for the host's Java classes
// (tests/engine/host/java), started once for the program with -Xcheck:jni.
#include "engine/host/jni_host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

#include "engine/core/component.h"
#include "engine/core/error.h"
#include "engine/core/scene_object.h"
#include "support/player_fixture.h"
#include "support/temp_dir.h"

// The JVM reports its own use of SIGSEGV and its allocations as faults otherwise, when the
// program runs outside CTest (which sets the same).
extern "C" const char* __asan_default_options() {
  return "handle_segv=0:intercept_tls_get_addr=0";
}
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libjvm.so\n";
}

namespace {

using namespace std::string_literals;
using engine::LogLevel;
using engine::host::AssetStream;
using engine::host::JavaValue;
using engine::host::JniAndroidHost;

const std::string kAppUtil = "com.velmo.base.util.AppUtil";
const std::string kGameActivity = "com.velmo.GameActivity";

// What the JVM printed, over the whole run; it lives as long as the process, as JVM
// threads may print until the very end.
struct VmOutput {
  std::mutex mutex;
  std::string text;
};
VmOutput& Output() {
  static auto* output = new VmOutput;
  return *output;
}
std::string OutputSince(std::size_t from) {
  std::lock_guard lock(Output().mutex);
  return from < Output().text.size() ? Output().text.substr(from) : std::string();
}
std::size_t OutputSize() {
  std::lock_guard lock(Output().mutex);
  return Output().text.size();
}

// Makes the program's JVM before any test runs.
class JvmEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
#ifdef KRODU_TEST_JAVA_CLASSES
    try {
      engine::host::JniHostConfig config;
      config.classPath = {KRODU_TEST_JAVA_CLASSES};
      config.options = {"-Xcheck:jni"};
      config.vmOutput = [](std::string_view text) {
        {
          std::lock_guard lock(Output().mutex);
          Output().text.append(text);
        }
        std::fwrite(text.data(), 1, text.size(), stderr);
      };
      JniAndroidHost::Start(config);
    } catch (const std::exception& e) {
      error = e.what();
    }
#else
    skipReason = "no JDK (javac) was found when the build was configured";
#endif
  }

  static inline std::string skipReason;
  static inline std::string error;
};

const auto* const kJvm = ::testing::AddGlobalTestEnvironment(new JvmEnvironment);

// Keeps the messages its object receives.
class Inbox : public engine::Behaviour {
  KRODU_OBJECT(Inbox, engine::Behaviour)

 public:
  struct Letter {
    std::string message;
    std::string text;
    std::thread::id thread;
  };
  std::vector<Letter> letters;

 protected:
  bool OnMessage(std::string_view message, const engine::MessageArg& arg) override {
    const std::string* text = std::get_if<std::string>(&arg);
    letters.push_back(
        {std::string(message), text ? *text : "<not text>", std::this_thread::get_id()});
    return true;
  }
};
KRODU_DEFINE_TYPE(Inbox, "Tests.HostInbox")

// A fresh engine with its own host on the program's JVM, and an asset folder.
class JniHost : public testing_support::PlayerTest {
 protected:
  struct Outcome {
    bool ok;
    JavaValue result;
  };

  void SetUp() override {
    PlayerTest::SetUp();
    if (!JvmEnvironment::skipReason.empty()) GTEST_SKIP() << JvmEnvironment::skipReason;
    ASSERT_EQ(JvmEnvironment::error, "") << "the JVM did not start";
    host_ = JniAndroidHost::Start({});
    outputFrom_ = OutputSize();
    ASSERT_TRUE(
        Call(kAppUtil, "setAssetDir", "(Ljava/lang/String;)V", {assets_.path().string()}).ok);
  }
  void TearDown() override {
    if (host_) {
      // -Xcheck:jni reports every misuse of JNI ("WARNING in native method: ...").
      std::string printed = OutputSince(outputFrom_);
      EXPECT_EQ(printed.find("WARNING"), std::string::npos) << printed;
    }
    host_.reset();
    PlayerTest::TearDown();
  }

  Outcome Call(const std::string& cls, const std::string& method, const std::string& signature,
               const std::vector<JavaValue>& args = {}) {
    JavaValue result = "untouched"s;
    bool ok = host_->CallStatic(cls, method, signature, args, result);
    return {ok, result};
  }

  std::vector<uint8_t> WriteAsset(const std::string& path, std::size_t size) {
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 7);
    std::filesystem::path file = assets_.path() / path;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
    return bytes;
  }

  int OpenJavaStreams() {
    return std::get<int32_t>(Call("krodu.engine.AssetManager", "openStreams", "()I").result);
  }

  std::shared_ptr<JniAndroidHost> host_;
  testing_support::TempDir assets_;

 private:
  std::size_t outputFrom_ = 0;
};

// --- static calls ---

TEST_F(JniHost, CallsBySignature) {
  WriteAsset("dev/present.bin", 4);
  const int32_t kMax = std::numeric_limits<int32_t>::max();
  const int32_t kMin = std::numeric_limits<int32_t>::min();
  const JavaValue none;
  struct Case {
    std::string cls, method, signature;
    std::vector<JavaValue> args;
    bool ok;
    JavaValue result;
  };
  const Case cases[] = {
      // The host's own calls.
      {kGameActivity, "getLaunchParam", "()Ljava/lang/String;", {}, true, "room=7&seat=2"s},
      {"com/velmo/GameActivity",
       "getLaunchParam",
       "()Ljava/lang/String;",
       {},
       true,
       "room=7&seat=2"s},
      {kAppUtil,
       "getAllPlayerPrefsKeys",
       "()Ljava/lang/String;",
       {},
       true,
       "music,sound,lastRoom"s},
      {kAppUtil, "getChannelName", "()Ljava/lang/String;", {}, true, "test-channel"s},
      {kAppUtil, "getBinVersion", "()Ljava/lang/String;", {}, true, "1.2.3"s},
      {kAppUtil, "getVersionName", "()Ljava/lang/String;", {}, true, "1.2.3-test"s},
      {kAppUtil, "getGameName", "()Ljava/lang/String;", {}, true, "fishing"s},
      {kAppUtil, "getAppName", "()Ljava/lang/String;", {}, true, "深海捕鱼"s},
      {kAppUtil, "getVersionCode", "()J", {}, true, int64_t{5'000'000'001}},
      {kAppUtil, "isInstalledApp", "(Ljava/lang/String;)Z", {"com.velmo.installed"s}, true, true},
      {kAppUtil, "isInstalledApp", "(Ljava/lang/String;)Z", {"com.other"s}, true, false},
      {kAppUtil, "openUrl", "(Ljava/lang/String;)Z", {"https://example.com"s}, true, true},
      {kAppUtil, "openUrl", "(Ljava/lang/String;)Z", {"ftp://example.com"s}, true, false},
      {kAppUtil, "restart", "()Z", {}, true, true},
      {kAppUtil, "isSupportTDAnalytics", "()Z", {}, true, false},
      {kAppUtil, "isAssetExist", "(Ljava/lang/String;)Z", {"dev/present.bin"s}, true, true},
      {kAppUtil, "isAssetExist", "(Ljava/lang/String;)Z", {"dev/absent.bin"s}, true, false},
      // Each kind as parameter and result.
      {kAppUtil, "nextInt", "(I)I", {kMax}, true, kMin},
      {kAppUtil, "nextInt", "(I)I", {int32_t{-1}}, true, int32_t{0}},
      {kAppUtil, "nextLong", "(J)J", {int64_t{1} << 40}, true, (int64_t{1} << 40) + 1},
      {kAppUtil, "half", "(F)F", {3.0f}, true, 1.5f},
      {kAppUtil, "not", "(Z)Z", {true}, true, false},
      {kAppUtil, "upper", "(Ljava/lang/String;)Ljava/lang/String;", {"abc"s}, true, "ABC"s},
      {kAppUtil,
       "join",
       "(Ljava/lang/String;IJFZ)Ljava/lang/String;",
       {"a"s, int32_t{-7}, int64_t{1} << 40, 0.25f, true},
       true,
       "a|-7|1099511627776|0.25|true"s},
      {kAppUtil, "isLongerThan", "(Ljava/lang/String;I)Z", {"中文"s, int32_t{1}}, true, true},
      {kAppUtil, "isLongerThan", "(Ljava/lang/String;I)Z", {"中文"s, int32_t{2}}, true, false},
      // A null String is no result.
      {kAppUtil, "nothing", "()Ljava/lang/String;", {}, true, none},
      // Thrown exceptions.
      {kAppUtil, "fail", "()V", {}, false, none},
      {kAppUtil, "failWith", "(Ljava/lang/String;)I", {"bad"s}, false, none},
      // Missing class or method.
      {"com.velmo.Missing", "getLaunchParam", "()Ljava/lang/String;", {}, false, none},
      {kAppUtil, "noSuchMethod", "()V", {}, false, none},
      {kAppUtil, "getVersionCode", "()I", {}, false, none},
      // Types a host call does not pass.
      {kAppUtil, "takeObject", "(Ljava/lang/Object;)V", {none}, false, none},
      {kAppUtil, "takeDouble", "(D)V", {1.0f}, false, none},
      {kAppUtil, "halfOf", "(I)D", {int32_t{3}}, false, none},
      // Arguments that do not fit.
      {kAppUtil, "nextInt", "(I)I", {}, false, none},
      {kAppUtil, "nextInt", "(I)I", {int32_t{1}, int32_t{2}}, false, none},
      {kAppUtil, "nextInt", "(I)I", {int64_t{1}}, false, none},
      {kAppUtil, "nextLong", "(J)J", {int32_t{1}}, false, none},
      {kAppUtil, "half", "(F)F", {int32_t{1}}, false, none},
      {kAppUtil, "not", "(Z)Z", {int32_t{1}}, false, none},
      {kAppUtil, "upper", "(Ljava/lang/String;)Ljava/lang/String;", {none}, false, none},
      {kAppUtil, "isInstalledApp", "(Ljava/lang/String;)Z", {true}, false, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cls + "." + c.method + c.signature);
    Outcome outcome = Call(c.cls, c.method, c.signature, c.args);
    EXPECT_EQ(outcome.ok, c.ok);
    EXPECT_EQ(outcome.result, c.result);
  }
}

TEST_F(JniHost, FailuresLeaveNoExceptionBehindAndOnlyThrowsAreLogged) {
  EXPECT_FALSE(Call("com.velmo.Missing", "x", "()V").ok);
  EXPECT_FALSE(Call(kAppUtil, "noSuchMethod", "()V").ok);
  EXPECT_EQ(log_.Count(LogLevel::Warning), 0);

  EXPECT_FALSE(Call(kAppUtil, "fail", "()V").ok);
  EXPECT_TRUE(
      log_.Contains(LogLevel::Warning, "java.lang.IllegalStateException: the host is not ready"));
  EXPECT_FALSE(Call(kAppUtil, "failWith", "(Ljava/lang/String;)I", {"中文 message"s}).ok);
  EXPECT_TRUE(log_.Contains(LogLevel::Warning, "IllegalArgumentException: 中文 message"));

  // The thread goes on calling as before (and -Xcheck:jni saw no call with one pending).
  EXPECT_EQ(Call(kAppUtil, "getBinVersion", "()Ljava/lang/String;").result, JavaValue("1.2.3"s));
}

TEST_F(JniHost, VoidCallsRunAndMisfitArgumentsNeverReachJava) {
  EXPECT_TRUE(Call(kAppUtil, "remember", "(Ljava/lang/String;)V", {"first"s}).ok);
  EXPECT_FALSE(Call(kAppUtil, "remember", "(Ljava/lang/String;)V", {int32_t{2}}).ok);
  EXPECT_FALSE(Call(kAppUtil, "remember", "(Ljava/lang/String;)V", {"a"s, "b"s}).ok);
  EXPECT_EQ(Call(kAppUtil, "remembered", "()Ljava/lang/String;").result, JavaValue("first"s));
}

TEST_F(JniHost, HasStaticMethodLooksUpWithoutCalling) {
  struct Case {
    std::string cls, method, signature;
    bool has;
  };
  const Case cases[] = {
      {kGameActivity, "getLaunchParam", "()Ljava/lang/String;", true},
      {kAppUtil, "isLongerThan", "(Ljava/lang/String;I)Z", true},
      // Present, though a host call cannot pass these types.
      {kAppUtil, "takeObject", "(Ljava/lang/Object;)V", true},
      {kAppUtil, "takeDouble", "(D)V", true},
      {kAppUtil, "halfOf", "(I)D", true},
      // Looking up does not run the method.
      {kAppUtil, "fail", "()V", true},
      {"com.velmo.Missing", "getLaunchParam", "()Ljava/lang/String;", false},
      {kAppUtil, "noSuchMethod", "()V", false},
      {kAppUtil, "getVersionCode", "()I", false},
      {kAppUtil, "getVersionCode", "(", false},
      // An instance method is not a static one.
      {"krodu.engine.Activity", "getAssets", "()Lkrodu/engine/AssetManager;", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host_->HasStaticMethod(c.cls, c.method, c.signature), c.has)
        << c.cls << "." << c.method << c.signature;
  }
  EXPECT_EQ(log_.Count(LogLevel::Warning), 0);
}

TEST_F(JniHost, TextCrossesAsUtf16) {
  struct Case {
    std::string text;
    int32_t utf16Length;
    int32_t codePoints;
    std::string echoed;  // when it differs from the text
  };
  const Case cases[] = {
      {"", 0, 0, {}},         {"plain", 5, 5, {}},
      {"中文文本", 4, 4, {}}, {"😀", 2, 1, {}},
      {"鱼🐟fish", 7, 6, {}},  {"𠀀", 2, 1, {}},
      {"a\0b"s, 3, 3, {}},    {"\xFF", 1, 1, "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string& expected = c.echoed.empty() ? c.text : c.echoed;
    EXPECT_EQ(Call(kAppUtil, "echo", "(Ljava/lang/String;)Ljava/lang/String;", {c.text}).result,
              JavaValue(expected));
    EXPECT_EQ(Call(kAppUtil, "utf16Length", "(Ljava/lang/String;)I", {c.text}).result,
              JavaValue(c.utf16Length));
    EXPECT_EQ(Call(kAppUtil, "codePointCount", "(Ljava/lang/String;)I", {c.text}).result,
              JavaValue(c.codePoints));
  }
}

// --- assets ---

TEST_F(JniHost, AssetStreamsMarkResetSkipAndRead) {
  // Larger than one read's chunk.
  const std::vector<uint8_t> data = WriteAsset("dev/data.bin", 200'000);
  std::unique_ptr<AssetStream> stream = host_->OpenAsset("dev/data.bin");
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->available(), 200'000);

  stream->mark(200'000);
  uint8_t head[10];
  ASSERT_EQ(stream->read(head, 10), 10);
  EXPECT_TRUE(std::equal(head, head + 10, data.begin()));
  EXPECT_EQ(stream->skip(90), 90);
  EXPECT_EQ(stream->available(), 199'900);
  uint8_t middle[5];
  ASSERT_EQ(stream->read(middle, 5), 5);
  EXPECT_TRUE(std::equal(middle, middle + 5, data.begin() + 100));
  stream->reset();
  EXPECT_EQ(stream->available(), 200'000);

  std::vector<uint8_t> whole;
  std::vector<uint8_t> buffer(150'000);
  for (int64_t n; (n = stream->read(buffer.data(), static_cast<int64_t>(buffer.size()))) != -1;) {
    ASSERT_GT(n, 0);
    ASSERT_LE(n, static_cast<int64_t>(buffer.size()));
    whole.insert(whole.end(), buffer.begin(), buffer.begin() + n);
  }
  EXPECT_EQ(whole, data);
  EXPECT_EQ(stream->available(), 0);
  EXPECT_EQ(stream->read(buffer.data(), 10), -1);
  EXPECT_EQ(stream->skip(10), 0);
  EXPECT_EQ(stream->read(buffer.data(), 0), 0);

  stream->close();
  EXPECT_THROW(stream->read(buffer.data(), 1), engine::Exception);
  EXPECT_THROW(stream->available(), engine::Exception);
  EXPECT_NO_THROW(stream->close());
}

TEST_F(JniHost, MissingAssetsAreNull) {
  WriteAsset("dev/data.bin", 8);
  for (const char* path : {"dev/absent.bin", "dev", "absent/data.bin"})
    EXPECT_EQ(host_->OpenAsset(path), nullptr) << path;
  EXPECT_EQ(log_.Count(LogLevel::Warning), 0);

  ASSERT_TRUE(Call(kAppUtil, "dropActivity", "()V").ok);
  EXPECT_EQ(host_->OpenAsset("dev/data.bin"), nullptr);
}

TEST_F(JniHost, AssetStreamsCloseTheirJavaStream) {
  WriteAsset("dev/data.bin", 8);
  ASSERT_EQ(OpenJavaStreams(), 0);
  std::unique_ptr<AssetStream> closed = host_->OpenAsset("dev/data.bin");
  std::unique_ptr<AssetStream> dropped = host_->OpenAsset("dev/data.bin");
  ASSERT_TRUE(closed && dropped);
  EXPECT_EQ(OpenJavaStreams(), 2);
  closed->close();
  EXPECT_EQ(OpenJavaStreams(), 1);
  dropped.reset();
  EXPECT_EQ(OpenJavaStreams(), 0);
}

// --- threads ---

TEST_F(JniHost, OtherThreadsAttachAsDaemonsAndDetachWhenTheyEnd) {
  const std::vector<uint8_t> data = WriteAsset("dev/data.bin", 300);
  EXPECT_EQ(Call(kAppUtil, "onDaemonThread", "()Z").result, JavaValue(false));
  JavaValue before = Call(kAppUtil, "liveThreads", "()I").result;
  ASSERT_TRUE(std::holds_alternative<int32_t>(before));

  // Opened here, read there.
  std::unique_ptr<AssetStream> stream = host_->OpenAsset("dev/data.bin");
  ASSERT_TRUE(stream);
  Outcome daemon{}, during{}, echoed{};
  std::vector<uint8_t> read(300);
  int64_t got = 0;
  std::thread worker([&] {
    daemon = Call(kAppUtil, "onDaemonThread", "()Z");
    during = Call(kAppUtil, "liveThreads", "()I");
    echoed = Call(kAppUtil, "echo", "(Ljava/lang/String;)Ljava/lang/String;", {"鱼😀"s});
    got = stream->read(read.data(), 300);
  });
  worker.join();

  EXPECT_EQ(daemon.result, JavaValue(true));
  EXPECT_EQ(during.result, JavaValue(std::get<int32_t>(before) + 1));
  EXPECT_EQ(echoed.result, JavaValue("鱼😀"s));
  EXPECT_EQ(got, 300);
  EXPECT_EQ(read, data);
  EXPECT_EQ(Call(kAppUtil, "liveThreads", "()I").result, before);
}

TEST_F(JniHost, LaterStartsReuseTheFirstJvm) {
  engine::host::JniHostConfig other;
  other.classPath = {"/nonexistent"};
  other.options = {"-Xno-such-option"};
  std::shared_ptr<JniAndroidHost> second;
  ASSERT_NO_THROW(second = JniAndroidHost::Start(other));
  ASSERT_NE(second, host_);
  EXPECT_TRUE(second->present());

  // The first class path is still the one.
  JavaValue result;
  EXPECT_TRUE(
      second->CallStatic(kGameActivity, "getLaunchParam", "()Ljava/lang/String;", {}, result));
  EXPECT_EQ(result, JavaValue("room=7&seat=2"s));
  EXPECT_TRUE(Call(kGameActivity, "getLaunchParam", "()Ljava/lang/String;").ok);
}

TEST_F(JniHost, JavaEndingTheProcessIsNotHeldUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(Call(kAppUtil, "exit", "(I)V", {int32_t{3}}), ::testing::ExitedWithCode(3), "");
}

// --- host messages ---

TEST_F(JniHost, HostMessagesReachTheObjectOnTheMainThread) {
  auto object = engine::SceneObject::Create("GlobalObject");
  auto inbox = object->AddComponent<Inbox>();
  Step();
  const std::thread::id mainThread = std::this_thread::get_id();
  const std::string kSignature = "(Ljava/lang/String;ILjava/lang/String;)V";

  struct Case {
    const char* name;
    std::function<bool()> send;
    std::string expected;
  };
  const Case cases[] = {
      {"from a call on the main thread",
       [&] {
         return Call(kAppUtil, "callLuaFunction", kSignature, {"GlobalObject"s, 5, "hello"s}).ok;
       },
       R"({"func_id": 5, "args": "hello"})"},
      {"from a Java thread",
       [&] {
         return Call(kAppUtil, "callLuaFunctionOnThread",
                     "(Ljava/lang/String;ILjava/lang/String;)Z", {"GlobalObject"s, 6, "你好😀"s})
                    .result == JavaValue(true);
       },
       R"({"func_id": 6, "args": "你好😀"})"},
      {"from a call on a thread of ours",
       [&] {
         bool ok = false;
         std::thread sender([&] {
           ok = Call(kAppUtil, "callLuaFunction", kSignature, {"GlobalObject"s, 7, "x"s}).ok;
         });
         sender.join();
         return ok;
       },
       R"({"func_id": 7, "args": "x"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    inbox->letters.clear();
    ASSERT_TRUE(c.send());
    EXPECT_TRUE(inbox->letters.empty()) << "delivered before the main thread drained its queue";
    Step();
    ASSERT_EQ(inbox->letters.size(), 1u);
    EXPECT_EQ(inbox->letters[0].message, "JavaCallLuaFunction");
    EXPECT_EQ(inbox->letters[0].text, c.expected);
    EXPECT_EQ(inbox->letters[0].thread, mainThread);
  }
}

TEST_F(JniHost, HostMessageToAMissingObjectIsAWarning) {
  ASSERT_TRUE(Call(kAppUtil, "callLuaFunction", "(Ljava/lang/String;ILjava/lang/String;)V",
                   {"Nobody"s, 1, "x"s})
                  .ok);
  Step();
  EXPECT_TRUE(log_.Contains(LogLevel::Warning, "no active object named 'Nobody'"));
}

}  // namespace
