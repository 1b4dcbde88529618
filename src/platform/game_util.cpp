#include "platform/game_util.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>

#include <charconv>
#include <memory>

#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "bridge/global_object.h"
#include "bridge/native_util.h"
#include "common/timer.h"
#include "engine/core/application.h"
#include "engine/core/error.h"
#include "engine/core/load_hooks.h"
#include "engine/core/runtime.h"
#include "engine/core/scene.h"
#include "engine/core/scene_object.h"
#include "engine/core/screen.h"
#include "engine/lua/callable.h"
#include "engine/ui/event_system.h"
#include "platform/command_line_util.h"
#include "platform/seed_values.h"
#include "platform/steam_manager.h"
#include "resources/asset_bundle_util.h"
#include "script/lua_env_util.h"
#include "toolkit/scene_object_extend.h"

namespace krodu {

using engine::lua::LuaValue;

const char* const Seed::GRAVLIN_CHANNEL = KRODU_SEED_CHANNEL;
const char* const Seed::GRAVLIN_BIN_VERSION = KRODU_SEED_BIN_VERSION;
const int64_t Seed::GRAVLIN_VERSION_CODE = KRODU_SEED_VERSION_CODE;
const char* const Seed::GRAVLIN_VERSION_NAME = KRODU_SEED_VERSION_NAME;
const char* const Seed::GRAVLIN_GAME_NAME = KRODU_SEED_GAME_NAME;
const char* const Seed::GRAVLIN_APP_NAME = KRODU_SEED_APP_NAME;

int DeviceUtil::ScreenWidth = 0;
int DeviceUtil::ScreenHeight = 0;
std::optional<std::string> WindowsUtil::uuid;

namespace {

constexpr const char* kAppUtil = "com.velmo.base.util.AppUtil";

bool Call(const char* method, const char* signature, LuaValue& result,
          const std::vector<LuaValue>& args = {}) {
  return AndroidUtil::CallStaticMethod(kAppUtil, method, signature, result, args);
}

std::optional<std::string> HostText(const char* method) {
  LuaValue result;
  if (!Call(method, "()Ljava/lang/String;", result) || result.type() != LuaValue::Type::String)
    return std::nullopt;
  return result.AsString();
}

bool HostFlag(const char* method, const char* signature, const std::vector<LuaValue>& args = {}) {
  LuaValue result;
  return Call(method, signature, result, args) && result.type() == LuaValue::Type::Boolean &&
         result.AsBool();
}

// A JSON value as the scripts see it: objects and arrays become tables (arrays 1-based).
LuaValue ToLua(engine::lua::LuaEnv& env, const rapidjson::Value& v) {
  if (v.IsNull()) return {};
  if (v.IsBool()) return v.GetBool();
  if (v.IsInt64()) return v.GetInt64();
  if (v.IsNumber()) return v.GetDouble();
  if (v.IsString()) return std::string(v.GetString(), v.GetStringLength());
  engine::lua::LuaTable table = env.NewTable();
  if (v.IsArray()) {
    int64_t i = 0;
    for (const auto& item : v.GetArray()) table.RawSet(++i, ToLua(env, item));
  } else {
    for (const auto& m : v.GetObject())
      table.RawSet(std::string(m.name.GetString(), m.name.GetStringLength()), ToLua(env, m.value));
  }
  return table;
}

void CallWithJson(const engine::lua::LuaFunction& f, const rapidjson::Value& args) {
  auto& env = LuaEnvUtil::LuaEnv;
  if (!env || !env->alive()) return;
  if (args.IsNull())
    f.Call();
  else
    f.Call({ToLua(*env, args)});
}

}  // namespace

std::optional<std::string> GameUtil::GetChannelName() {
  return HostText("getChannelName");
}
std::optional<std::string> GameUtil::GetBinVersion() {
  return HostText("getBinVersion");
}
std::optional<std::string> GameUtil::GetVersionName() {
  return HostText("getVersionName");
}
std::optional<std::string> GameUtil::GetGameName() {
  return HostText("getGameName");
}
std::optional<std::string> GameUtil::GetAppName() {
  return HostText("getAppName");
}

int64_t GameUtil::GetVersionCode() {
  LuaValue result;
  if (!Call("getVersionCode", "()J", result)) return -1;
  // Read through its decimal text, as the host hands it over.
  std::string text = result.type() == LuaValue::Type::Integer
                         ? fmt::format("{}", result.AsInteger())
                     : result.isNumber() ? fmt::format("{}", result.AsNumber())
                     : result.type() == LuaValue::Type::String ? result.AsString()
                                                               : std::string();
  int64_t code = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), code);
  return ec == std::errc() && end == text.data() + text.size() ? code : -1;
}

bool GameUtil::IsInstalledApp(const std::string& str) {
  return HostFlag("isInstalledApp", "(Ljava/lang/String;)Z", {str});
}

bool GameUtil::OpenUrl(const std::string& url) {
  return HostFlag("openUrl", "(Ljava/lang/String;)Z", {url});
}

bool GameUtil::Restart() {
  return HostFlag("restart", "()Z");
}

std::string GameUtil::GetMacAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, freeifaddrs);
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_PACKET) continue;
    std::string text;
    if (!(i->ifa_flags & IFF_LOOPBACK)) {
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
      bool allZero = true;
      for (int k = 0; k < ll->sll_halen; ++k) allZero = allZero && ll->sll_addr[k] == 0;
      if (!allZero)
        for (int k = 0; k < ll->sll_halen; ++k) text += fmt::format("{:02X}", ll->sll_addr[k]);
    }
    if (std::string_view(i->ifa_name) == "en0" || !text.empty()) return text;
  }
  return "";
}

void GameUtil::JavaCallLuaFunction(const std::string& jsonStr) {
  rapidjson::Document doc = ParseHostMessage(jsonStr);
  const rapidjson::Value& id = HostMessageMember(doc, "func_id");
  const rapidjson::Value& args = HostMessageMember(doc, "args");
  if (!id.IsInt()) throw engine::Exception("\"func_id\" of a host callback is no integer");
  std::optional<engine::lua::LuaFunction> f = NativeUtil::getLuaFunction(id.GetInt());
  if (!f || !f->alive()) return;
  CallWithJson(*f, args);
}

void GameUtil::JavaCallLuaGlobalFunction(const std::string& jsonStr) {
  rapidjson::Document doc = ParseHostMessage(jsonStr);
  const rapidjson::Value& name = HostMessageMember(doc, "func_name");
  const rapidjson::Value& args = HostMessageMember(doc, "args");
  if (!name.IsString()) throw engine::Exception("\"func_name\" of a host callback is no text");
  auto& env = LuaEnvUtil::LuaEnv;
  if (!env || !env->alive()) return;
  LuaValue value = env->Global().Get(std::string(name.GetString(), name.GetStringLength()));
  if (value.type() != LuaValue::Type::Function) return;
  CallWithJson(value.AsFunction(), args);
}

std::function<void()>& GameUtil::RestartCallback() {
  static std::function<void()> callback = [] { RunSoftRestart(); };
  return callback;
}

void GameUtil::vmRestart() {
  Timer::DelayDo(0.2f, [](const TimerArg&) { RestartCallback()(); });
}

void GameUtil::RunSoftRestart() {
  // 1. The scene's roots go, except those with the UI event system (the scene change takes them).
  auto roots = engine::SceneManager::GetActiveScene().rootObjects();
  for (const auto& root : roots)
    if (engine::IsAlive(root) && !root->GetComponent<engine::EventSystem>())
      engine::Object::DestroyImmediate(root);
  // 2. No timer outlives the restart.
  if (auto timers = engine::SceneObject::Find("global_timer_object"))
    SceneObjectExtend::DestroyImmediate(timers.get());
  // 3. and 4. The bundles, then the scripts' environment.
  AssetBundleUtil::Clear();
  LuaEnvUtil::Clear();
  // 5. The start scene alone; its start-up component boots again.
  engine::SceneManager::LoadScene("Launch");
}

void GameUtil::Exit() {
  engine::Application::Quit();
}

void DeviceUtil::init() {
  ScreenWidth = engine::Screen::width();
  ScreenHeight = engine::Screen::height();
}

std::string WindowsUtil::GetUUID() {
  if (!uuid) uuid = std::string();
  return *uuid;
}

void RegisterPlatformLoadHooks() {
  engine::LoadHooks::Add(engine::LoadStage::BeforeSceneLoad, "DeviceUtil.init", DeviceUtil::init);
  engine::LoadHooks::Add(engine::LoadStage::BeforeSceneLoad, "WindowsUtil.FixedWindowName",
                         WindowsUtil::FixedWindowName);
  engine::LoadHooks::Add(engine::LoadStage::SubsystemRegistration, "SteamManager.InitOnPlayMode",
                         SteamManager::InitOnPlayMode);
  engine::LoadHooks::Add(engine::LoadStage::BeforeSceneLoad,
                         "CommandLineUtil.InitCommandLineArgsInfo",
                         CommandLineUtil::InitCommandLineArgsInfo);
}

}  // namespace krodu
