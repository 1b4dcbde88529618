#include "platform/fish_analytics.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_set>

#include <fmt/format.h>

#include "bridge/native_util.h"
#include "engine/core/application.h"
#include "engine/core/log.h"

namespace krodu {

using engine::host::AnalyticsClient;
using engine::lua::LuaValue;

bool FishAnalytics::alreadyInitialized = false;
bool FishAnalytics::integrationAnalyticsState = false;
int16_t FishAnalytics::fixed_app_crash = 1;
FishAnalytics::Properties FishAnalytics::deviceProperties;

namespace {

std::string Trim(std::string_view s) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
  };
  std::size_t b = 0, e = s.size();
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The key of a table entry as text: texts as they are, numbers by their usual text.
std::optional<std::string> KeyText(const LuaValue& key) {
  switch (key.type()) {
    case LuaValue::Type::String:
      return key.AsString();
    case LuaValue::Type::Integer:
      return std::to_string(key.AsInteger());
    case LuaValue::Type::Number:
      return fmt::format("{}", key.AsNumber());
    default:
      return std::nullopt;
  }
}

// The script table's entries in table order: the sequence first, then the other keys.
std::vector<std::pair<LuaValue, LuaValue>> Ordered(const engine::lua::LuaTable& table) {
  auto pairs = table.Pairs();
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    bool ai = a.first.type() == LuaValue::Type::Integer,
         bi = b.first.type() == LuaValue::Type::Integer;
    if (ai != bi) return ai;
    return ai && a.first.AsInteger() < b.first.AsInteger();
  });
  return pairs;
}

// A value other than a table, as the client takes it.
FishAnalytics::Value Scalar(const LuaValue& v) {
  switch (v.type()) {
    case LuaValue::Type::Boolean:
      return v.AsBool();
    case LuaValue::Type::Integer:
      return v.AsInteger();
    case LuaValue::Type::Number:
      return v.AsNumber();
    case LuaValue::Type::String:
      return v.AsString();
    default:
      return {};
  }
}

const void* Identity(const engine::lua::LuaTable& t) {
  lua_State* L = t.state();
  if (!L) return nullptr;
  t.Push(L);
  const void* id = lua_topointer(L, -1);
  lua_pop(L, 1);
  return id;
}

// Tables nested at any depth, walked with a stack of their own; `onPath` holds the
// tables being converted, from the root down to the current one.
FishAnalytics::Value Convert(const LuaValue& root) {
  using Properties = FishAnalytics::Properties;
  struct Open {
    const void* id;
    std::vector<std::pair<LuaValue, LuaValue>> entries;
    std::size_t next = 0;
    Properties* out;
  };
  std::vector<Open> open;
  std::unordered_set<const void*> onPath;
  // Puts the table's map in `slot` and opens it; a table met again on its own path is
  // none.
  auto enter = [&](const engine::lua::LuaTable& table, FishAnalytics::Value& slot) {
    const void* id = Identity(table);
    if (!onPath.insert(id).second) {
      slot = {};
      return;
    }
    auto map = std::make_shared<Properties>();
    Properties* out = map.get();
    slot = FishAnalytics::Value(std::move(map));
    open.push_back({id, Ordered(table), 0, out});
  };
  FishAnalytics::Value result;
  if (root.type() != LuaValue::Type::Table) return Scalar(root);
  enter(root.AsTable(), result);
  while (!open.empty()) {
    Open& top = open.back();
    if (top.next == top.entries.size()) {
      onPath.erase(top.id);
      open.pop_back();
      continue;
    }
    const auto& [k, v] = top.entries[top.next++];
    std::optional<std::string> key = KeyText(k);
    if (!key || key->empty()) continue;
    FishAnalytics::Value& slot = (*top.out)[*key];
    if (v.type() == LuaValue::Type::Table)
      enter(v.AsTable(), slot);  // `top` may move: nothing of it is used after
    else
      slot = Scalar(v);
  }
  return result;
}

bool Supported() {
  return FishAnalytics::integrationAnalyticsState;
}

}  // namespace

FishAnalytics::Properties FishAnalytics::TableEntries(const engine::lua::LuaTable& table) {
  Value root = ConvertLuaType(LuaValue(table));
  if (auto* m = std::get_if<std::shared_ptr<Properties>>(&root.value); m && *m) return **m;
  return {};
}

void FishAnalytics::setDeviceInfo(const std::optional<engine::lua::LuaTable>& deviceInfo) {
  if (alreadyInitialized || !deviceInfo) return;
  deviceProperties = TableEntries(*deviceInfo);
}

bool FishAnalytics::getIntegrationAnalyticsState() {
  LuaValue result;
  return AndroidUtil::CallStaticMethod("com.velmo.base.util.AppUtil", "isSupportTDAnalytics", "()Z",
                                       result, {}) &&
         result.type() == LuaValue::Type::Boolean && result.AsBool();
}

void FishAnalytics::initAnalytics(const std::string& appId, const std::string& serverUrl,
                                  bool debug) {
  integrationAnalyticsState = getIntegrationAnalyticsState();
  engine::Log::Info(fmt::format("FishAnalytics integrationAnalyticsState:{}",
                                integrationAnalyticsState ? "True" : "False"));
  if (!integrationAnalyticsState || alreadyInitialized) return;
  alreadyInitialized = true;
  auto& client = AnalyticsClient::Instance();
  client.Init(appId, serverUrl);
  client.EnableLog(debug);
  setUserProperties();
  client.EnableAutoTrack(AnalyticsClient::kAppStart | AnalyticsClient::kAppEnd |
                         AnalyticsClient::kAppInstall);
}

void FishAnalytics::setUserProperties() {
  auto& client = AnalyticsClient::Instance();
  Properties preset = client.GetPresetProperties();
  auto get = [&](const char* name) -> Value {
    auto it = preset.find(std::string("#") + name);
    return it == preset.end() ? Value() : it->second;
  };
  Properties user;
  for (const char* name :
       {"disk", "fps", "install_time", "lib", "network_type", "screen_height", "screen_width",
        "system_language", "zone_offset", "app_version", "bundle_id", "carrier", "device_model"})
    user[name] = get(name);
  user["device_type"] = getDeviceType();
  for (const char* name : {"lib_version", "manufacturer", "os", "os_version", "ram", "simulator"})
    user[name] = get(name);
  for (const char* name : {"android_id", "brand", "device_id"})
    if (auto it = deviceProperties.find(name); it != deviceProperties.end())
      user[name] = it->second;
  client.UserSet(user);
}

void FishAnalytics::setSuperProperties(
    const std::optional<engine::lua::LuaTable>& superProperties) {
  if (!Supported() || !superProperties) return;
  AnalyticsClient::Instance().SetSuperProperties(TableEntries(*superProperties));
}

void FishAnalytics::setLoginId(const std::string& loginId) {
  if (Supported()) AnalyticsClient::Instance().Login(loginId);
}

std::string FishAnalytics::getDistinctId() {
  return Supported() ? AnalyticsClient::Instance().GetDistinctId() : "";
}

std::string FishAnalytics::getDeviceId() {
  return Supported() ? AnalyticsClient::Instance().GetDeviceId() : "";
}

std::string FishAnalytics::getDeviceType() {
  return engine::Application::deviceType();
}

std::string FishAnalytics::getPresetProperties(
    const std::optional<engine::lua::LuaTable>& uploadProperties) {
  if (!Supported()) return "";
  Properties preset = AnalyticsClient::Instance().GetPresetProperties();
  preset.try_emplace("#device_type", getDeviceType());
  preset.try_emplace("#lib_version", std::string(AnalyticsClient::kLibVersion));
  preset.try_emplace("#ram", std::string());
  preset.try_emplace("#simulator", std::string("False"));  // the player runs on no simulator
  std::string out;
  if (!uploadProperties) return out;
  bool first = true;
  for (const auto& [k, v] : Ordered(*uploadProperties)) {
    if (v.type() != LuaValue::Type::String || v.AsString().empty()) continue;
    const std::string& name = v.AsString();
    if (!first) out += ";";
    first = false;
    auto it = preset.find(name);
    out += name + "-" + ConvertToString(it == preset.end() ? Value() : it->second);
  }
  return out;
}

void FishAnalytics::setDisPresetProperties(const std::string& properties) {
  if (!Supported()) return;
  std::vector<std::string> names;
  for (const auto& [k, v] : ParseStringToDictionary(properties))
    if (!v.isNull()) names.push_back(ConvertToString(v));
  AnalyticsClient::Instance().SetDisabledPresetProperties(std::move(names));
}

void FishAnalytics::trackAnalytics(const std::string& eventName, const std::string& eventValue) {
  if (Supported())
    AnalyticsClient::Instance().Track(eventName, ParseStringToDictionary(eventValue));
}

void FishAnalytics::trackEvent(const std::string& eventName,
                               const std::optional<engine::lua::LuaTable>& trackTbl) {
  if (!Supported()) return;
  AnalyticsClient::Instance().Track(eventName, trackTbl ? TableEntries(*trackTbl) : Properties{});
}

std::string FishAnalytics::ConvertToString(const Value& value) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>)
          return "null";
        else if constexpr (std::is_same_v<T, bool>)
          return x ? "true" : "false";
        else if constexpr (std::is_same_v<T, std::string>)
          return x;
        else if constexpr (std::is_same_v<T, engine::DateTime>)
          return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", x.Year(), x.Month(), x.Day(),
                             x.Hour(), x.Minute(), x.Second());
        else if constexpr (std::is_same_v<T, std::shared_ptr<Properties>>)
          return "map";  // a nested table
        else
          return fmt::format("{}", x);
      },
      value.value);
}

FishAnalytics::Value FishAnalytics::ConvertLuaType(const LuaValue& luaValue) {
  return Convert(luaValue);
}

FishAnalytics::Properties FishAnalytics::ParseStringToDictionary(const std::string& input) {
  Properties out;
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find(';', start);
    if (end == std::string::npos) end = input.size();
    std::string_view part(input.data() + start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    std::size_t eq = part.find('=');
    std::string key = Trim(part.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : Trim(part.substr(eq + 1));
    out[key] = ParseValue(value);
  }
  return out;
}

FishAnalytics::Value FishAnalytics::ParseValue(const std::string& value) {
  if (value.empty()) return std::string();
  if (EqualsIgnoreCase(value, "true")) return true;
  if (EqualsIgnoreCase(value, "false")) return false;
  const char* b = value.data();
  const char* e = b + value.size();
  // Locale-free, whole text only; a leading "+" is no number here.
  int32_t i32 = 0;
  if (auto [p, ec] = std::from_chars(b, e, i32); ec == std::errc() && p == e) return i32;
  int64_t i64 = 0;
  if (auto [p, ec] = std::from_chars(b, e, i64); ec == std::errc() && p == e) return i64;
  double d = 0;
  if (auto [p, ec] = std::from_chars(b, e, d); ec == std::errc() && p == e && std::isfinite(d))
    return d;
  return value;
}

}  // namespace krodu
