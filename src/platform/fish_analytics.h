#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/host/analytics_client.h"
#include "engine/lua/value.h"

namespace krodu {

// The scripts' way to the analytics service: it reaches the client only when the host
// says this build carries the service.
class FishAnalytics {
 public:
  using Value = engine::host::AnalyticsValue;
  using Properties = engine::host::AnalyticsProperties;

  static bool alreadyInitialized;
  static bool integrationAnalyticsState;
  static int16_t fixed_app_crash;
  static Properties deviceProperties;

  static void setDeviceInfo(const std::optional<engine::lua::LuaTable>& deviceInfo);
  static void initAnalytics(const std::string& appId, const std::string& serverUrl, bool debug);
  static bool getIntegrationAnalyticsState();
  static void setUserProperties();
  static void setSuperProperties(const std::optional<engine::lua::LuaTable>& superProperties);
  static void setLoginId(const std::string& loginId);
  static std::string getDistinctId();
  static std::string getDeviceId();
  static std::string getDeviceType();
  static std::string getPresetProperties(
      const std::optional<engine::lua::LuaTable>& uploadProperties);
  static void setDisPresetProperties(const std::string& properties);
  static void trackAnalytics(const std::string& eventName, const std::string& eventValue);
  static void trackEvent(const std::string& eventName,
                         const std::optional<engine::lua::LuaTable>& trackTbl);

  static std::string ConvertToString(const Value& value);
  // A script value for the client: tables become maps (keys as text) at any depth; a
  // table met again on its own path becomes none, so a cycle cannot recurse forever.
  static Value ConvertLuaType(const engine::lua::LuaValue& luaValue);
  static Properties ParseStringToDictionary(const std::string& input);
  static Value ParseValue(const std::string& value);

 private:
  static Properties TableEntries(const engine::lua::LuaTable& table);
};

}  // namespace krodu
