// App services, the soft restart end to end, and the analytics facade.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>

#include <rapidjson/document.h>

#include "boot/launch_scene.h"
#include "bridge/global_object.h"
#include "bridge/native_util.h"
#include "engine/core/application.h"
#include "engine/core/scene.h"
#include "engine/core/scene_object.h"
#include "engine/host/analytics_client.h"
#include "engine/host/android_host.h"
#include "engine/ui/event_system.h"
#include "package_builder.h"
#include "platform/fish_analytics.h"
#include "platform/game_util.h"
#include "resources/asset_bundle_util.h"
#include "script/lua_env_util.h"
#include "support/player_fixture.h"
#include "support/temp_dir.h"

namespace {

using engine::LogLevel;
using engine::host::JavaValue;
using krodu::FishAnalytics;
using krodu::GameUtil;

// A host that accepts every call; the analytics gate answers as told.
class AcceptingHost : public engine::host::AndroidHost {
 public:
  bool analytics = true;
  bool present() const override { return true; }
  bool HasStaticMethod(const std::string&, const std::string&, const std::string&) override {
    return true;
  }
  bool CallStatic(const std::string&, const std::string& method, const std::string&,
                  const std::vector<JavaValue>&, JavaValue& result) override {
    if (method == "isSupportTDAnalytics") result = analytics;
    return true;
  }
  std::unique_ptr<engine::host::AssetStream> OpenAsset(const std::string&) override {
    return nullptr;
  }
};

class Restart : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    engine::Application::set_persistentDataPath(data_.path().string());
    host_ = std::make_shared<AcceptingHost>();
    engine::host::AndroidHost::Install(host_);
  }
  void TearDown() override {
    krodu::LuaEnvUtil::Clear();
    krodu::AssetBundleUtil::Clear();
    krodu::NativeUtil::ClearAllLuaFunctionGCInfo();
    engine::host::AndroidHost::Install(nullptr);
    engine::host::AnalyticsClient::Reset();
    FishAnalytics::alreadyInitialized = false;
    FishAnalytics::integrationAnalyticsState = false;
    FishAnalytics::deviceProperties.clear();
    PlayerTest::TearDown();
  }
  void WriteMain(const std::string& code) {
    auto path = data_.path() / "assets/dev/platform/hall/script/main.lua.txt";
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << code;
  }
  std::shared_ptr<AcceptingHost> host_;
  testing_support::TempDir data_;
};

TEST_F(Restart, ThreeSoftRestartsLeaveNothingOfTheOldBoots) {
  pack::BuildPackage(R"({
    "bundles": [{"path": "assets/dev/a.bundle", "assets": [{"path": "Assets/a.txt", "kind": "text", "text": "A"}]}],
    "root": {"path": "assets/dev/AssetBundles.bundle"},
    "packageInfo": {"path": "assets/dev/platform/packages/packagesInfo/platform.json"}
  })",
                     data_.path(), data_.path());
  // Each boot counts itself on an object kept across scene loads, leaves a timer, a kept
  // host function and (started in the restart's own frame) a bundle load that would all
  // call into their boot's environment, and asks for the next restart.
  WriteMain(R"lua(
    local counter = Engine.SceneObject.Find("boot_counter")
    if counter == nil then
      counter = Engine.SceneObject("boot_counter")
      Engine.Object.DontDestroyOnLoad(counter)
    end
    counter:SetTag(counter:GetTag() + 1)
    local boot = counter:GetTag()
    Engine.Debug.Log("boot " .. boot)
    Engine.SceneObject("scene_object_of_boot_" .. boot)
    Timer.DelayDo(5, function() Engine.Debug.LogError("a timer of boot " .. boot .. " fired") end)
    AndroidUtil.CallStaticMethod("com.velmo.base.util.AppUtil", "keep", "(I)V",
      function() Engine.Debug.LogError("a host function of boot " .. boot .. " ran") end)
    if boot <= 3 then
      Timer.DelayDo(0.2, function()
        AssetBundleUtil.Load("assets/dev/a.bundle", true, function()
          Engine.Debug.LogError("a load of boot " .. boot .. " answered")
        end)
      end)
      GameUtil.vmRestart()
    end
  )lua");
  krodu::RegisterLaunchScene();
  player().Start("Launch");
  // The pool of each boot's environment, taken in the frame of its boot.
  std::vector<int> poolCounts;
  for (int boot = 1; boot <= 4; ++boot) {
    for (int frame = 0;
         frame < 60 && !log_.Contains(LogLevel::Info, "boot " + std::to_string(boot)); ++frame)
      Step();
    ASSERT_TRUE(log_.Contains(LogLevel::Info, "boot " + std::to_string(boot))) << boot;
    poolCounts.push_back(krodu::LuaEnvUtil::LuaEnv->pool().count());
  }
  Step(400);  // past every timer
  // Only the live boot's own timer may fire; nothing of boots 1 to 3 ever runs.
  EXPECT_EQ(log_.messages(LogLevel::Error), std::vector<std::string>{"a timer of boot 4 fired"});
  log_.Clear();
  // Only boot 4's kept function is left, and it still runs.
  auto& kept = krodu::NativeUtil::notGCLuaFunctions;
  auto& delayed = krodu::NativeUtil::delayGCLuaFunctions;
  ASSERT_EQ(kept.size() + delayed.size(), 1u);
  int id = kept.empty() ? delayed.begin()->first : kept.begin()->first;
  krodu::GlobalObject::CallLuaFunction(R"({"func_id": )" + std::to_string(id) +
                                       R"(, "args": null})");
  EXPECT_EQ(log_.messages(LogLevel::Error).size(), 1u);
  EXPECT_TRUE(log_.Contains(LogLevel::Error, "a host function of boot 4 ran"));
  // Each restarting boot's environment holds the same objects: nothing piles up (the last
  // boot asks for no restart, so it holds one timer handle fewer).
  EXPECT_EQ(poolCounts[0], poolCounts[1]);
  EXPECT_EQ(poolCounts[1], poolCounts[2]);
  EXPECT_EQ(poolCounts[3], poolCounts[2] - 1);
  // Only the last boot's scene objects are left, and the kept one.
  EXPECT_FALSE(engine::SceneObject::Find("scene_object_of_boot_3"));
  EXPECT_TRUE(engine::SceneObject::Find("scene_object_of_boot_4"));
  EXPECT_TRUE(engine::SceneObject::Find("boot_counter"));
}

TEST_F(Restart, ScriptBoundComponentsKeptAcrossTheRestartLetGoOfTheOldEnvironment) {
  // Boot 1 binds three components on an object kept across scene loads, with functions
  // for every frame and for the destroy, and restarts; boot 2 binds one of them again.
  WriteMain(R"lua(
    local kept = Engine.SceneObject.Find("kept")
    if kept == nil then
      kept = Engine.SceneObject("kept")
      Engine.Object.DontDestroyOnLoad(kept)
      for _, kind in ipairs({"LuaBehaviour", "LuaFullBehaviour", "LuaBehaviourCut1"}) do
        local c = kept:AddComponent(Types[kind])
        local t = {}
        local function say(what) return function() Engine.Debug.Log(what .. " of boot 1") end end
        t.Update, t.LateUpdate, t.FixedUpdate = say("update"), say("late update"), say("fixed")
        t.OnDestroy = say("destroy")
        c:AttachLuaBehavior(t)
        c:InitAllLuaFunction()
        if kind ~= "LuaBehaviourCut1" then c.updateInterval, c.lateUpdateInterval = 0, 0 end
      end
      GameUtil.vmRestart()
    else
      local t = {OnDestroy = function() Engine.Debug.Log("destroy of boot 2") end}
      local c = kept:GetComponent(Types.LuaBehaviourCut1)
      c:AttachLuaBehavior(t)
      c:InitAllLuaFunction()
      Engine.Debug.Log("boot 2")
    end
  )lua");
  krodu::RegisterLaunchScene();
  player().Start("Launch");
  for (int frame = 0; frame < 60 && !log_.Contains(LogLevel::Info, "boot 2"); ++frame) Step();
  ASSERT_TRUE(log_.Contains(LogLevel::Info, "boot 2"));
  EXPECT_TRUE(log_.Contains(LogLevel::Info, "update of boot 1"));
  EXPECT_TRUE(log_.Contains(LogLevel::Info, "late update of boot 1"));
  // One warning for each component, when the restart disposes the environment.
  auto warnings = log_.messages(LogLevel::Warning);
  std::erase_if(warnings,
                [](const std::string& w) { return w.find("\"kept\"") == std::string::npos; });
  std::sort(warnings.begin(), warnings.end());
  const std::string dropped =
      "its Lua environment has been disposed; its table and functions are dropped";
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "LuaBehaviour of \"kept\": " + dropped,
                          "LuaBehaviourCut1 of \"kept\": " + dropped,
                          "LuaFullBehaviour of \"kept\": " + dropped,
                      }));
  log_.Clear();
  Step(60);
  engine::Object::Destroy(engine::SceneObject::Find("kept"));
  Step();
  // Nothing of boot 1 runs or fails any more; boot 2's own function does.
  for (const auto& entry : log_.entries())
    EXPECT_TRUE(entry.level == LogLevel::Info &&
                entry.message.find("of boot 1") == std::string::npos)
        << entry.message;
  EXPECT_TRUE(log_.Contains(LogLevel::Info, "destroy of boot 2"));
}

TEST_F(Restart, TheEventSystemsRootWaitsForTheSceneChange) {
  krodu::RegisterLaunchScene();
  player().Start("Launch");
  auto ui = engine::SceneObject::Create("ui");
  ui->AddComponent<engine::EventSystem>();
  auto plain = engine::SceneObject::Create("plain");
  GameUtil::vmRestart();
  Step(13);  // 0.2 s
  EXPECT_FALSE(engine::IsAlive(plain));
  Step();
  EXPECT_FALSE(engine::IsAlive(ui));  // gone with the scene change
}

TEST_F(Restart, HostQueriesAndTheirFallbacks) {
  engine::host::AndroidHost::Install(nullptr);  // absent: every call fails
  EXPECT_EQ(GameUtil::GetBinVersion(), std::nullopt);
  EXPECT_EQ(GameUtil::GetVersionCode(), -1);
  EXPECT_FALSE(GameUtil::IsInstalledApp("x"));
  EXPECT_FALSE(GameUtil::OpenUrl("https://example.invalid"));
  EXPECT_FALSE(GameUtil::Restart());
  EXPECT_FALSE(GameUtil::RunExecutable("/bin/true"));
  EXPECT_EQ(krodu::WindowsUtil::GetUUID(), "");
  std::string mac = GameUtil::GetMacAddress();
  EXPECT_EQ(mac.size() % 2, 0u);
  EXPECT_EQ(mac.find_first_not_of("0123456789ABCDEF"), std::string::npos) << mac;

  // Host messages hand "args" over as the parsed JSON value.
  krodu::LuaEnvUtil::Init();
  krodu::LuaEnvUtil::LuaEnv->DoString("function got(v) seen = v end");
  GameUtil::JavaCallLuaGlobalFunction(
      R"({"func_name": "got", "args": {"n": 3, "list": [1, "二"]}})");
  auto results = krodu::LuaEnvUtil::LuaEnv->DoString("return seen.n, seen.list[2]");
  EXPECT_EQ(results.at(0).AsInteger(), 3);
  EXPECT_EQ(results.at(1).AsString(), "二");
  EXPECT_THROW(GameUtil::JavaCallLuaGlobalFunction(R"({"func_name": "got"})"), engine::Exception);
}

TEST_F(Restart, AnalyticsPropertiesAndTheHostGate) {
  auto parsed =
      FishAnalytics::ParseStringToDictionary("a=1; b = true ;c=2.5;;d=x=y;e;big=5000000000");
  using V = FishAnalytics::Value;
  EXPECT_EQ(parsed["a"], V(int32_t{1}));
  EXPECT_EQ(parsed["b"], V(true));
  EXPECT_EQ(parsed["c"], V(2.5));
  EXPECT_EQ(parsed["d"], V(std::string("x=y")));
  EXPECT_EQ(parsed["e"], V(std::string("")));
  EXPECT_EQ(parsed["big"], V(int64_t{5000000000}));
  EXPECT_EQ(FishAnalytics::ParseValue("FALSE"), V(false));
  // A property's text as the preset properties show it, kind by kind.
  const engine::DateTime now = engine::DateTime::Now();
  const std::pair<V, std::string> texts[] = {
      {V(), "null"},
      {V(true), "true"},
      {V(std::string("text")), "text"},
      {V(int64_t{-5000000000}), "-5000000000"},
      {V(2.5), "2.5"},
      {V(now), now.ToString()},
      {V(V::Map{{"k", V(1)}}), "map"},
  };
  for (const auto& [value, text] : texts) EXPECT_EQ(FishAnalytics::ConvertToString(value), text);

  krodu::LuaEnvUtil::Init();
  auto& lua = *krodu::LuaEnvUtil::LuaEnv;
  // Unsupported: nothing reaches the client.
  host_->analytics = false;
  FishAnalytics::initAnalytics("app", "https://collector.invalid", false);
  EXPECT_FALSE(FishAnalytics::alreadyInitialized);
  EXPECT_EQ(FishAnalytics::getPresetProperties(std::nullopt), "");

  lua.DoString(R"lua(FishAnalytics.setDeviceInfo({android_id = "A1", [""] = "skipped"}))lua");
  host_->analytics = true;
  FishAnalytics::initAnalytics("app", "https://collector.invalid", true);
  FishAnalytics::initAnalytics("app", "https://collector.invalid",
                               true);  // asks again, no second init
  auto& client = engine::host::AnalyticsClient::Instance();
  EXPECT_TRUE(client.initialized());
  EXPECT_EQ(client.state().autoTrack, 35);
  EXPECT_EQ(client.state().userProperties.at("android_id"), V(std::string("A1")));
  EXPECT_EQ(client.state().userProperties.at("device_type"), V(std::string("Desktop")));
  lua.DoString(R"lua(FishAnalytics.setDeviceInfo({android_id = "changed"}))lua");
  EXPECT_EQ(FishAnalytics::deviceProperties.at("android_id"), V(std::string("A1")));

  auto text = lua.DoString(
      R"lua(return FishAnalytics.getPresetProperties({"#os", "#missing", "", "#simulator"}))lua");
  EXPECT_EQ(text.at(0).AsString(), "#os-Linux;#missing-null;#simulator-false");

  FishAnalytics::setDisPresetProperties("1=p;2=q");
  EXPECT_EQ(client.state().disabledPresets, (std::vector<std::string>{"p", "q"}));

  // A table that holds itself converts without end: the repeat is none.
  lua.DoString(R"lua(
    local t = {name = "shot", level = 3}
    t.self = t
    FishAnalytics.trackEvent("fire", t)
    FishAnalytics.trackAnalytics("hit", "fish=12;gold=2.5")
  )lua");
  auto records = client.state().records;
  ASSERT_GE(records.size(), 2u);
  EXPECT_NE(records[records.size() - 2].find(R"("event":"fire")"), std::string::npos);
  EXPECT_NE(records[records.size() - 2].find(R"("level":3,"name":"shot","self":null)"),
            std::string::npos)
      << records[records.size() - 2];
  EXPECT_NE(records.back().find(R"("fish":12,"gold":2.5)"), std::string::npos) << records.back();
  std::ifstream file(client.outputPath());
  std::string line, last;
  while (std::getline(file, line)) last = line;
  EXPECT_EQ(last, records.back());
}

// The JSON value at `path` (keys joined by "."), or null when a key is missing.
const rapidjson::Value* At(const rapidjson::Value& root, const std::string& path) {
  const rapidjson::Value* v = &root;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = std::min(path.find('.', start), path.size());
    std::string key = path.substr(start, end - start);
    if (!v->IsObject() || !v->HasMember(key.c_str())) return nullptr;
    v = &(*v)[key.c_str()];
    start = end + 1;
  }
  return v;
}

TEST_F(Restart, AnalyticsLinesAreAlwaysJson) {
  krodu::LuaEnvUtil::Init();
  auto& lua = *krodu::LuaEnvUtil::LuaEnv;
  const int depth = 100000;
  lua.DoString(R"lua(
    FishAnalytics.setDeviceInfo({android_id = 0/0, brand = "b\xFF"})
  )lua");
  FishAnalytics::initAnalytics("app", "https://collector.invalid", false);
  // A script's text argument that is not UTF-8 is refused by the binding; the same texts
  // from the program's own callers are repaired.
  auto refused = lua.DoString(R"lua(
    FishAnalytics.setSuperProperties({level = math.huge})
    local ok, err = pcall(FishAnalytics.setLoginId, "id\x80")
    return not ok and err:find("not UTF-8", 1, true) ~= nil
  )lua");
  EXPECT_TRUE(refused.at(0).AsBool());
  FishAnalytics::setLoginId("id\x80");
  auto props = lua.DoString(R"lua(
    return {hp = 0/0, far = math.huge, near = -math.huge,
            ["k\xFE"] = "v\xC3", nested = {x = 0/0, ok = 2.5}}
  )lua");
  FishAnalytics::trackEvent("shot\xFF", props.at(0).AsTable());
  lua.DoString(R"lua(
    local root = {}
    local t = root
    for i = 1, )lua" +
               std::to_string(depth) + R"lua( do
      local child = {}
      t.a = child
      t = child
    end
    t.leaf = 1
    t.back = root  -- on its own path: none
    FishAnalytics.trackEvent("deep", root)
  )lua");

  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* event;  // the record's "event", or its "type" when it has none
    std::string path;
    std::optional<std::string> text;  // the text there; none: JSON null
  };
  const std::vector<Case> cases = {
      {"user_set", "properties.android_id", std::nullopt},
      {"user_set", "properties.brand", "b" + fffd},
      {"login", "properties.login_id", "id" + fffd},
      {"shot\xEF\xBF\xBD", "account_id", "id" + fffd},
      {"shot\xEF\xBF\xBD", "properties.level", std::nullopt},
      {"shot\xEF\xBF\xBD", "properties.hp", std::nullopt},
      {"shot\xEF\xBF\xBD", "properties.far", std::nullopt},
      {"shot\xEF\xBF\xBD", "properties.near", std::nullopt},
      {"shot\xEF\xBF\xBD", "properties.k\xEF\xBF\xBD", "v" + fffd},
      {"shot\xEF\xBF\xBD", "properties.nested.x", std::nullopt},
  };
  std::ifstream file(engine::host::AnalyticsClient::Instance().outputPath());
  std::string line;
  std::vector<std::string> events;
  int checked = 0;
  while (std::getline(file, line)) {
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(line.c_str(),
                                                                                      line.size());
    ASSERT_FALSE(doc.HasParseError()) << line.substr(0, 200);
    ASSERT_TRUE(doc.IsObject());
    std::string event = doc.HasMember("event") ? doc["event"].GetString() : doc["type"].GetString();
    events.push_back(event);
    for (const auto& c : cases) {
      if (event != c.event) continue;
      ++checked;
      const rapidjson::Value* v = At(doc, c.path);
      ASSERT_NE(v, nullptr) << event << " " << c.path;
      if (c.text)
        EXPECT_TRUE(v->IsString() && v->GetString() == *c.text) << event << " " << c.path;
      else
        EXPECT_TRUE(v->IsNull()) << event << " " << c.path;
    }
    if (event == "deep") {
      const rapidjson::Value* v = At(doc, "properties");
      int levels = 0;
      while (v->HasMember("a")) {
        v = &(*v)["a"];
        ++levels;
      }
      EXPECT_EQ(levels, depth);
      EXPECT_EQ((*v)["leaf"].GetInt(), 1);
      EXPECT_TRUE((*v)["back"].IsNull());
    }
  }
  EXPECT_EQ(checked, static_cast<int>(cases.size()));
  EXPECT_EQ(events, (std::vector<std::string>{"user_set", "ta_app_start", "login",
                                              "shot\xEF\xBF\xBD", "deep"}));
}

TEST_F(Restart, TheAnalyticsClientKeepsOnlyTheLatestRecords) {
  using engine::host::AnalyticsClient;
  host_->analytics = true;
  FishAnalytics::initAnalytics("app", "https://collector.invalid", false);
  const std::size_t tracked = AnalyticsClient::kKeptRecords * 3;
  for (std::size_t i = 0; i < tracked; ++i)
    AnalyticsClient::Instance().Track("n" + std::to_string(i), {});
  std::ifstream file(AnalyticsClient::Instance().outputPath());
  std::deque<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  auto kept = AnalyticsClient::Instance().state().records;
  ASSERT_EQ(kept.size(), AnalyticsClient::kKeptRecords);
  ASSERT_EQ(lines.size(), tracked + 2);  // after the user properties and the app start
  EXPECT_EQ(kept,
            std::deque<std::string>(lines.end() - static_cast<long>(kept.size()), lines.end()));
}

}  // namespace
