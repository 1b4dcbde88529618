// The host static call, kept script functions and host callback messages, over a
// stand-in host that records what reaches it.
#include "bridge/native_util.h"

#include <gtest/gtest.h>

#include "bridge/global_object.h"
#include "engine/core/scene_object.h"
#include "engine/host/android_host.h"
#include "engine/lua/callable.h"
#include "script/lua_env_util.h"
#include "support/player_fixture.h"

namespace {

using engine::LogLevel;
using engine::host::JavaValue;
using engine::lua::LuaValue;
using krodu::AndroidUtil;
using krodu::LuaEnvUtil;
using krodu::NativeUtil;

class RecordingHost : public engine::host::AndroidHost {
 public:
  std::vector<std::string> missing;  // "method" names the host lacks
  std::vector<std::vector<JavaValue>> calls;
  JavaValue answer;
  bool present() const override { return true; }
  bool HasStaticMethod(const std::string&, const std::string& method, const std::string&) override {
    return std::find(missing.begin(), missing.end(), method) == missing.end();
  }
  bool CallStatic(const std::string&, const std::string&, const std::string&,
                  const std::vector<JavaValue>& args, JavaValue& result) override {
    calls.push_back(args);
    result = answer;
    return true;
  }
  std::unique_ptr<engine::host::AssetStream> OpenAsset(const std::string&) override {
    return nullptr;
  }
};

class Bridge : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    host_ = std::make_shared<RecordingHost>();
    engine::host::AndroidHost::Install(host_);
    NativeUtil::ClearAllLuaFunctionGCInfo();
    NativeUtil::clock = [this] { return now_; };
    LuaEnvUtil::Init();
  }
  void TearDown() override {
    LuaEnvUtil::Clear();
    NativeUtil::ClearAllLuaFunctionGCInfo();
    NativeUtil::clock = [] { return std::chrono::system_clock::now(); };
    engine::host::AndroidHost::Install(nullptr);
    PlayerTest::TearDown();
  }
  bool Call(const std::string& signature, std::vector<LuaValue> args, LuaValue* ret = nullptr) {
    LuaValue r;
    bool ok = AndroidUtil::CallStaticMethod("com.velmo.base.util.AppUtil", "m", signature, r, args);
    if (ret) *ret = r;
    return ok;
  }
  engine::lua::LuaFunction Function(const std::string& code) {
    return LuaEnvUtil::LuaEnv->DoString("return " + code).at(0).AsFunction();
  }
  std::shared_ptr<RecordingHost> host_;
  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
};

TEST_F(Bridge, SignaturesAndTheirErrors) {
  struct Case {
    const char* signature;
    bool ok;
    const char* log;  // the information line, or null for none
  };
  for (const Case& c : std::vector<Case>{
           {"(Ljava/lang/String;I)Z", true, nullptr},
           {"(Ljava/lang/Object;)V", false, "CallStaticMethod Error:ErrorInvalidSignature"},
           {"(D)V", false, "CallStaticMethod Error:ErrorTypeNotSupport"},
           {"(I)D", false, "CallStaticMethod Error:ErrorInvalidSignature"},
           {"(I", false, "CallStaticMethod Error:ErrorInvalidSignature"},
           {"I)V", false, "CallStaticMethod Error:ErrorInvalidSignature"},
           {"(I)", false, nullptr},
       }) {
    log_.Clear();
    std::vector<LuaValue> args;
    if (std::string(c.signature).find("String;I") != std::string::npos)
      args = {LuaValue("a"), LuaValue(int64_t{7})};
    else if (c.signature[1] == 'I')
      args = {LuaValue(int64_t{1})};
    EXPECT_EQ(Call(c.signature, args), c.ok) << c.signature;
    if (c.log)
      EXPECT_TRUE(log_.Contains(LogLevel::Info, c.log)) << c.signature;
    else
      EXPECT_EQ(log_.Count(LogLevel::Info), 0) << c.signature;
  }
  ASSERT_EQ(host_->calls.size(), 1u);
  EXPECT_EQ(host_->calls[0], (std::vector<JavaValue>{std::string("a"), int32_t{7}}));

  host_->missing = {"m"};
  log_.Clear();
  EXPECT_FALSE(Call("()V", {}));
  EXPECT_EQ(log_.Count(LogLevel::Info), 0);  // a missing method fails quietly
  EXPECT_FALSE(AndroidUtil::IsExitStaticMethod("a.B", "m", "()V"));
}

TEST_F(Bridge, ArgumentsMustMeetTheirParametersBeforeTheHostSeesThem) {
  struct Case {
    const char* signature;
    std::vector<LuaValue> args;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{
           {"(I)V", {LuaValue(3.0)}, true},
           {"(I)V", {LuaValue(int64_t{2147483648})}, false},
           {"(I)V", {LuaValue(2.5)}, false},
           {"(J)V", {LuaValue(int64_t{1} << 40)}, true},
           {"(F)V", {LuaValue(int64_t{2})}, true},
           {"(Z)V", {LuaValue(int64_t{1})}, false},
           {"(Ljava/lang/String;)V", {LuaValue(int64_t{1})}, false},
           {"(II)V", {LuaValue(int64_t{1})}, false},  // too few
           {"(I)V", {LuaValue(int64_t{1}), LuaValue(int64_t{2})}, false},
           {"(I)V", {LuaValue()}, false},
       }) {
    std::size_t before = host_->calls.size();
    EXPECT_EQ(Call(c.signature, c.args), c.ok) << c.signature;
    EXPECT_EQ(host_->calls.size(), before + (c.ok ? 1 : 0)) << c.signature;
  }
  host_->answer = std::string("中文 text");
  LuaValue ret;
  EXPECT_TRUE(Call("()Ljava/lang/String;", {}, &ret));
  EXPECT_EQ(ret.AsString(), "中文 text");
  host_->answer = std::monostate{};
  EXPECT_TRUE(Call("()Ljava/lang/String;", {}, &ret));
  EXPECT_TRUE(ret.isNil());
}

TEST_F(Bridge, KeptFunctionsExpireOrStayAndAnswerHostCallbacks) {
  auto kept = Function("function(x) calls = (calls or 0) + 1 last = x end");
  auto forever = Function("function() forever_called = true end");
  EXPECT_TRUE(Call("(I)V", {LuaValue("gcTime=5"), LuaValue(kept)}));
  EXPECT_TRUE(Call("(I)V", {LuaValue("gcTime=0"), LuaValue(forever)}));
  int keptId = static_cast<int>(kept.ReferenceId());
  EXPECT_EQ(host_->calls[0], std::vector<JavaValue>{int32_t{keptId}});

  auto global = LuaEnvUtil::LuaEnv->Global();
  krodu::GlobalObject::CallLuaFunction(
      fmt::format(R"({{"func_id": {}, "args": "hello"}})", keptId));
  EXPECT_EQ(global.Get("last").AsString(), "hello");
  krodu::GlobalObject::CallLuaFunction(fmt::format(R"({{"func_id": {}, "args": null}})", keptId));
  EXPECT_TRUE(global.Get("last").isNil());
  EXPECT_EQ(global.Get("calls").AsInteger(), 2);

  // A second store keeps the first time; 5 s later the next call sweeps it.
  now_ += std::chrono::seconds(3);
  EXPECT_TRUE(Call("(I)V", {LuaValue("gcTime=5"), LuaValue(kept)}));
  now_ += std::chrono::seconds(3);
  EXPECT_TRUE(Call("()V", {}));
  EXPECT_FALSE(NativeUtil::getLuaFunction(keptId).has_value());
  krodu::GlobalObject::CallLuaFunction(fmt::format(R"({{"func_id": {}, "args": 1}})", keptId));
  EXPECT_EQ(global.Get("calls").AsInteger(), 2);  // expired: nothing happens
  EXPECT_TRUE(NativeUtil::getLuaFunction(static_cast<int>(forever.ReferenceId())).has_value());

  // An unreadable keep-alive time is logged; the call goes on with its arguments as given.
  EXPECT_TRUE(Call("(Ljava/lang/String;)V", {LuaValue("gcTime=soon")}));
  EXPECT_EQ(host_->calls.back(), std::vector<JavaValue>{std::string("gcTime=soon")});
  EXPECT_TRUE(log_.Contains(LogLevel::Error, "cannot read the keep-alive time \"soon\""));

  // Global functions, and messages that raise.
  LuaEnvUtil::LuaEnv->DoString("function OnHost(x) host_said = x end");
  krodu::GlobalObject::CallLuaGlobalFunction(R"({"func_name": "OnHost", "args": true})");
  EXPECT_EQ(global.Get("host_said").AsString(), "True");
  auto holder = engine::SceneObject::Create("GlobalObject");
  holder->AddComponent<krodu::GlobalObject>();
  for (const char* bad :
       {R"({"func_name": "OnHost"})", "not json", R"({"func_name": null, "args": 1})"}) {
    log_.Clear();
    holder->SendMessage("JavaCallLuaGlobalFunction", std::string(bad));
    EXPECT_EQ(log_.Count(LogLevel::Error), 1) << bad;
  }
  holder->SendMessage("JavaCallLuaGlobalFunction",
                      std::string(R"({"func_name": "OnHost", "args": 42})"));
  EXPECT_EQ(global.Get("host_said").AsString(), "42");

  // What the scripts handed the host goes with their environment.
  LuaEnvUtil::Clear();
  EXPECT_TRUE(NativeUtil::notGCLuaFunctions.empty());
}

}  // namespace
