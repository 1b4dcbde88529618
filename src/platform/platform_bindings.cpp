#include "platform/platform_bindings.h"
#include "bridge/global_object.h"
#include "bridge/native_util.h"
#include "engine/lua/bind.h"
#include "platform/fish_analytics.h"
#include "platform/game_util.h"
#include "script/lua_env_util.h"

namespace krodu {

namespace {

engine::lua::LuaTable AnalyticsTable(engine::lua::LuaEnv& env,
                                     const engine::host::AnalyticsProperties& props);

// An analytics value as the scripts see it: maps become tables, dates their text.
engine::lua::LuaValue AnalyticsLua(engine::lua::LuaEnv& env,
                                   const engine::host::AnalyticsValue& v) {
  return std::visit(
      [&](const auto& x) -> engine::lua::LuaValue {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>)
          return {};
        else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, double> ||
                           std::is_same_v<T, std::string>)
          return x;
        else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>)
          return static_cast<int64_t>(x);
        else if constexpr (std::is_same_v<T, engine::DateTime>)
          return FishAnalytics::ConvertToString(engine::host::AnalyticsValue(x));
        else
          return x ? engine::lua::LuaValue(AnalyticsTable(env, *x)) : engine::lua::LuaValue();
      },
      v.value);
}

engine::lua::LuaTable AnalyticsTable(engine::lua::LuaEnv& env,
                                     const engine::host::AnalyticsProperties& props) {
  engine::lua::LuaTable t = env.NewTable();
  for (const auto& [k, v] : props) t.RawSet(k, AnalyticsLua(env, v));
  return t;
}

}  // namespace

using engine::lua::Class;
using engine::lua::LuaValue;
using engine::lua::Varargs;

namespace {

// The host bridges of each platform.
void BindHostUtils() {
  Class<NativeUtil>("NativeUtil")
      .StaticProperty(
          "NativeLuaEventCallback", [] { return NativeUtil::NativeLuaEventCallback; },
          [](LuaFunction f) { NativeUtil::NativeLuaEventCallback = std::move(f); })
      .Static("getLuaFunction", &NativeUtil::getLuaFunction)
      .Static("ClearAllLuaFunctionGCInfo", &NativeUtil::ClearAllLuaFunctionGCInfo)
      .Static("DispatchNativeEventToLua", &NativeUtil::DispatchNativeEventToLua);
  // The result flag first, then the host's result (the out value).
  Class<AndroidUtil>("AndroidUtil")
      .Static("CallStaticMethod",
              [](const std::string& cls, const std::string& method, const std::string& signature,
                 Varargs args) {
                LuaValue ret;
                bool ok = AndroidUtil::CallStaticMethod(cls, method, signature, ret, args.values);
                return std::make_tuple(ok, ret);
              })
      .Static("IsExitStaticMethod", &AndroidUtil::IsExitStaticMethod);
  Class<AppleUtil>("AppleUtil")
      .Static("CallStaticMethod",
              [](const std::string& cls, const std::string& method, Varargs args) {
                LuaValue ret;
                bool ok = AppleUtil::CallStaticMethod(cls, method, ret, args.values);
                return std::make_tuple(ok, ret);
              })
      .Static("CallStaticMethodExt",
              [](const std::string& cls, const std::string& method, Varargs args) {
                LuaValue ret;
                bool ok = AppleUtil::CallStaticMethodExt(cls, method, ret, args.values);
                return std::make_tuple(ok, ret);
              })
      .Static("IsExitStaticMethod", &AppleUtil::IsExitStaticMethod);
  Class<OpenHarmonyUtil>("Harmony.OpenHarmonyUtil")
      .Static("CallStaticMethod",
              [](const std::string& cls, const std::string& method, const std::string& signature,
                 Varargs args) {
                LuaValue ret;
                bool ok =
                    OpenHarmonyUtil::CallStaticMethod(cls, method, signature, ret, args.values);
                return std::make_tuple(ok, ret);
              })
      .Static("IsExitStaticMethod", &OpenHarmonyUtil::IsExitStaticMethod)
      .Static("init", &OpenHarmonyUtil::init);
  Class<HarmonyResManager>("Harmony.ResManager")
      .Static("isRawFileExist", &HarmonyResManager::isRawFileExist)
      .Static("getRawFileContentSync", &HarmonyResManager::getRawFileContentSync)
      .Static("getRawFileLengthSync", &HarmonyResManager::getRawFileLengthSync)
      .Static("getRawFileListSync", &HarmonyResManager::getRawFileListSync);
}

// The host messages' receiving object.
void BindGlobalObject() {
  Class<GlobalObject, engine::Behaviour>("GlobalObject")
      .Static("CallLuaFunction", &GlobalObject::CallLuaFunction)
      .Static("CallLuaGlobalFunction", &GlobalObject::CallLuaGlobalFunction)
      .Method("JavaCallLuaFunction", &GlobalObject::JavaCallLuaFunction)
      .Method("JavaCallLuaGlobalFunction", &GlobalObject::JavaCallLuaGlobalFunction);
}

// Game settings and device queries.
void BindGameUtil() {
  Class<GameUtil>("GameUtil")
      .Static("GetChannelName", &GameUtil::GetChannelName)
      .Static("GetBinVersion", &GameUtil::GetBinVersion)
      .Static("GetVersionName", &GameUtil::GetVersionName)
      .Static("GetGameName", &GameUtil::GetGameName)
      .Static("GetAppName", &GameUtil::GetAppName)
      .Static("GetVersionCode", &GameUtil::GetVersionCode)
      .Static("IsInstalledApp", &GameUtil::IsInstalledApp)
      .Static("OpenUrl", &GameUtil::OpenUrl)
      .Static("Restart", &GameUtil::Restart)
      .Static("RunExecutable", &GameUtil::RunExecutable)
      .Static("GetMacAddress", &GameUtil::GetMacAddress)
      .Static("JavaCallLuaFunction", &GameUtil::JavaCallLuaFunction)
      .Static("JavaCallLuaGlobalFunction", &GameUtil::JavaCallLuaGlobalFunction)
      .Static("vmRestart", &GameUtil::vmRestart)
      .Static("Exit", &GameUtil::Exit);
}

// The analytics client.
void BindFishAnalytics() {
  Class<FishAnalytics>("FishAnalytics")
      .StaticProperty(
          "alreadyInitialized", [] { return FishAnalytics::alreadyInitialized; },
          [](bool v) { FishAnalytics::alreadyInitialized = v; })
      .StaticProperty(
          "integrationAnalyticsState", [] { return FishAnalytics::integrationAnalyticsState; },
          [](bool v) { FishAnalytics::integrationAnalyticsState = v; })
      .StaticProperty(
          "fixed_app_crash", [] { return FishAnalytics::fixed_app_crash; },
          [](int16_t v) { FishAnalytics::fixed_app_crash = v; })
      .StaticProperty(
          "deviceProperties",
          []() -> std::optional<engine::lua::LuaTable> {
            if (!LuaEnvUtil::LuaEnv) return std::nullopt;
            return AnalyticsTable(*LuaEnvUtil::LuaEnv, FishAnalytics::deviceProperties);
          },
          [](std::optional<engine::lua::LuaTable> t) {
            FishAnalytics::deviceProperties.clear();
            if (!t) return;
            auto v = FishAnalytics::ConvertLuaType(engine::lua::LuaValue(*t));
            if (auto* m = std::get_if<std::shared_ptr<FishAnalytics::Properties>>(&v.value);
                m && *m)
              FishAnalytics::deviceProperties = **m;
          })
      .Static("setDeviceInfo", &FishAnalytics::setDeviceInfo)
      .Static(
          "initAnalytics",
          [](const std::string& appId, const std::string& serverUrl, std::optional<bool> debug) {
            FishAnalytics::initAnalytics(appId, serverUrl, debug.value_or(false));
          })
      .Static("getIntegrationAnalyticsState", &FishAnalytics::getIntegrationAnalyticsState)
      .Static("setUserProperties", &FishAnalytics::setUserProperties)
      .Static("setSuperProperties", &FishAnalytics::setSuperProperties)
      .Static("setLoginId", &FishAnalytics::setLoginId)
      .Static("getDistinctId", &FishAnalytics::getDistinctId)
      .Static("getDeviceId", &FishAnalytics::getDeviceId)
      .Static("getDeviceType", &FishAnalytics::getDeviceType)
      .Static("getPresetProperties", &FishAnalytics::getPresetProperties)
      .Static("setDisPresetProperties", &FishAnalytics::setDisPresetProperties)
      .Static("trackAnalytics", &FishAnalytics::trackAnalytics)
      .Static("trackEvent", &FishAnalytics::trackEvent)
      .Static("ConvertToString",
              [](const engine::lua::LuaValue& v) {
                return FishAnalytics::ConvertToString(FishAnalytics::ConvertLuaType(v));
              })
      .Static("ConvertLuaType",
              [](const engine::lua::LuaValue& v) {
                return AnalyticsLua(*LuaEnvUtil::LuaEnv, FishAnalytics::ConvertLuaType(v));
              })
      .Static("ParseStringToDictionary",
              [](const std::string& input) {
                return AnalyticsTable(*LuaEnvUtil::LuaEnv,
                                      FishAnalytics::ParseStringToDictionary(input));
              })
      .Static("ParseValue", [](const std::string& value) {
        return AnalyticsLua(*LuaEnvUtil::LuaEnv, FishAnalytics::ParseValue(value));
      });
}

// The screen and the desktop machine's identity.
void BindDeviceUtils() {
  Class<DeviceUtil>("DeviceUtil")
      .StaticProperty(
          "ScreenWidth", [] { return DeviceUtil::ScreenWidth; },
          [](int w) { DeviceUtil::ScreenWidth = w; })
      .StaticProperty(
          "ScreenHeight", [] { return DeviceUtil::ScreenHeight; },
          [](int h) { DeviceUtil::ScreenHeight = h; })
      .Static("init", &DeviceUtil::init);
  Class<WindowsUtil>("WindowsUtil")
      .StaticProperty("uuid", [] { return WindowsUtil::uuid; })
      .Static("FixedWindowName", &WindowsUtil::FixedWindowName)
      .Static("GetUUID", &WindowsUtil::GetUUID)
      .Static("GetSmBIOSUUID", &WindowsUtil::GetSmBIOSUUID)
      .Static("GetMacAddress", &WindowsUtil::GetMacAddress);
}

}  // namespace

void BindPlatform() {
  BindHostUtils();
  BindGlobalObject();
  BindGameUtil();
  BindFishAnalytics();
  BindDeviceUtils();
}

}  // namespace krodu
