#include "engine/host/analytics_client.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

#include <fmt/format.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "engine/core/application.h"
#include "engine/core/screen.h"
#include "engine/core/utf8.h"

namespace engine::host {

namespace {

std::unique_ptr<AnalyticsClient>& Holder() {
  static std::unique_ptr<AnalyticsClient> client;
  return client;
}

std::string RandomId() {
  std::random_device rd;
  std::mt19937_64 gen(rd());
  return fmt::format("{:016x}{:016x}", gen(), gen());
}

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void WriteText(JsonWriter& w, std::string_view text, bool key = false) {
  std::string valid = ValidUtf8(text);
  auto size = static_cast<rapidjson::SizeType>(valid.size());
  if (key)
    w.Key(valid.c_str(), size);
  else
    w.String(valid.c_str(), size);
}

// A value, its maps walked with a stack of their own rather than by recursion.
void Write(JsonWriter& w, const AnalyticsValue& root) {
  struct Open {
    const AnalyticsProperties* map;
    AnalyticsProperties::const_iterator next;
  };
  std::vector<Open> open;
  auto start = [&](const AnalyticsValue& v) {
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::monostate>)
            w.Null();
          else if constexpr (std::is_same_v<T, bool>)
            w.Bool(x);
          else if constexpr (std::is_same_v<T, int32_t>)
            w.Int(x);
          else if constexpr (std::is_same_v<T, int64_t>)
            w.Int64(x);
          else if constexpr (std::is_same_v<T, double>) {
            if (std::isfinite(x))
              w.Double(x);
            else
              w.Null();  // JSON has no NaN or infinity
          } else if constexpr (std::is_same_v<T, std::string>)
            WriteText(w, x);
          else if constexpr (std::is_same_v<T, DateTime>) {
            WriteText(w, fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", x.Year(), x.Month(),
                                     x.Day(), x.Hour(), x.Minute(), x.Second()));
          } else if (x) {
            w.StartObject();
            open.push_back({x.get(), x->begin()});
          } else {
            w.Null();
          }
        },
        v.value);
  };
  start(root);
  while (!open.empty()) {
    Open& top = open.back();
    if (top.next == top.map->end()) {
      w.EndObject();
      open.pop_back();
      continue;
    }
    const auto& [key, value] = *top.next++;
    WriteText(w, key, true);
    start(value);
  }
}

}  // namespace

AnalyticsValue::~AnalyticsValue() {
  auto* held = std::get_if<std::shared_ptr<Map>>(&value);
  if (!held || !*held || held->use_count() != 1) return;
  // The last holder of a map takes its nested maps out before it goes, so a deep
  // value is freed level by level.
  std::vector<std::shared_ptr<Map>> doomed;
  doomed.push_back(std::move(*held));
  while (!doomed.empty()) {
    std::shared_ptr<Map> map = std::move(doomed.back());
    doomed.pop_back();
    if (map.use_count() != 1) continue;
    for (auto& [key, v] : *map)
      if (auto* inner = std::get_if<std::shared_ptr<Map>>(&v.value); inner && *inner)
        doomed.push_back(std::move(*inner));
  }
}

bool AnalyticsValue::operator==(const AnalyticsValue& other) const {
  if (value.index() != other.value.index()) return false;
  if (auto* m = std::get_if<std::shared_ptr<Map>>(&value)) {
    auto& o = std::get<std::shared_ptr<Map>>(other.value);
    return (!*m && !o) || (*m && o && **m == *o);
  }
  return value == other.value;
}

AnalyticsClient& AnalyticsClient::Instance() {
  auto& h = Holder();
  if (!h) h.reset(new AnalyticsClient());
  return *h;
}

void AnalyticsClient::Reset() {
  Holder().reset();
}

void AnalyticsClient::Init(std::string appId, std::string serverUrl) {
  std::lock_guard lock(mutex_);
  initialized_ = true;
  state_.appId = std::move(appId);
  state_.serverUrl = std::move(serverUrl);
  distinctId_ = RandomId();
  deviceId_ = RandomId();
}

bool AnalyticsClient::initialized() const {
  std::lock_guard lock(mutex_);
  return initialized_;
}

void AnalyticsClient::EnableLog(bool on) {
  std::lock_guard lock(mutex_);
  state_.logging = on;
}

AnalyticsProperties AnalyticsClient::GetPresetProperties() const {
  bool desktop = Application::platform() == RuntimePlatform::LinuxPlayer ||
                 Application::platform() == RuntimePlatform::WindowsPlayer;
  AnalyticsProperties p;
  p["#disk"] = std::string("");
  p["#fps"] = 60.0;
  p["#install_time"] = DateTime::Now();
  p["#lib"] = std::string(kLibName);
  p["#lib_version"] = std::string(kLibVersion);
  p["#network_type"] = std::string(desktop ? "WIFI" : "UNKNOWN");
  p["#screen_height"] = static_cast<double>(Screen::height());
  p["#screen_width"] = static_cast<double>(Screen::width());
  p["#system_language"] = std::string("en");
  p["#zone_offset"] = 0.0;
  p["#app_version"] = std::string("");
  p["#bundle_id"] = std::string("");
  p["#carrier"] = std::string("");
  p["#device_model"] = std::string(desktop ? "PC" : "");
  p["#manufacturer"] = std::string("");
  p["#os"] = std::string(desktop ? "Linux" : "Android");
  p["#os_version"] = std::string("");
  p["#ram"] = std::string("");
  p["#simulator"] = false;
  std::lock_guard lock(mutex_);
  for (const auto& name : state_.disabledPresets) p.erase(name);
  return p;
}

void AnalyticsClient::UserSet(const AnalyticsProperties& properties) {
  {
    std::lock_guard lock(mutex_);
    for (const auto& [k, v] : properties) state_.userProperties[k] = v;
  }
  Append("user_set", "", properties);
}

void AnalyticsClient::SetSuperProperties(const AnalyticsProperties& properties) {
  std::lock_guard lock(mutex_);
  state_.superProperties = properties;
}

void AnalyticsClient::Login(const std::string& loginId) {
  {
    std::lock_guard lock(mutex_);
    state_.loginId = loginId;
  }
  Append("login", "", {{"login_id", loginId}});
}

std::string AnalyticsClient::GetDistinctId() const {
  std::lock_guard lock(mutex_);
  return distinctId_;
}

std::string AnalyticsClient::GetDeviceId() const {
  std::lock_guard lock(mutex_);
  return deviceId_;
}

void AnalyticsClient::EnableAutoTrack(int events) {
  {
    std::lock_guard lock(mutex_);
    state_.autoTrack = events;
  }
  if (events & kAppStart) Append("track", "ta_app_start", {});
}

void AnalyticsClient::SetDisabledPresetProperties(std::vector<std::string> names) {
  std::lock_guard lock(mutex_);
  state_.disabledPresets = std::move(names);
}

void AnalyticsClient::Track(const std::string& eventName, const AnalyticsProperties& properties) {
  AnalyticsProperties all;
  {
    std::lock_guard lock(mutex_);
    all = state_.superProperties;
  }
  for (const auto& [k, v] : properties) all[k] = v;
  Append("track", eventName, all);
}

AnalyticsClient::State AnalyticsClient::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::string AnalyticsClient::outputPath() const {
  return (std::filesystem::path(Application::persistentDataPath()) / "analytics" / "events.jsonl")
      .string();
}

void AnalyticsClient::Append(const std::string& type, const std::string& name,
                             const AnalyticsProperties& props) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartObject();
  w.Key("type");
  WriteText(w, type);
  if (!name.empty()) {
    w.Key("event");
    WriteText(w, name);
  }
  {
    std::lock_guard lock(mutex_);
    w.Key("distinct_id");
    WriteText(w, distinctId_);
    if (!state_.loginId.empty()) {
      w.Key("account_id");
      WriteText(w, state_.loginId);
    }
  }
  w.Key("time");
  Write(w, DateTime::Now());
  w.Key("properties");
  w.StartObject();
  for (const auto& [key, value] : props) {
    WriteText(w, key, true);
    Write(w, value);
  }
  w.EndObject();
  w.EndObject();
  std::string line(buffer.GetString(), buffer.GetSize());
  std::lock_guard lock(mutex_);
  state_.records.push_back(line);
  if (state_.records.size() > kKeptRecords) state_.records.pop_front();
  if (Application::persistentDataPath().empty()) return;
  std::error_code ec;
  std::filesystem::path path = outputPath();
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::app | std::ios::binary);
  out << line << '\n';
}

}  // namespace engine::host
