#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "engine/core/date_time.h"

namespace engine::host {

// One property value of the analytics client: none, a flag, a whole number (32 or 64
// bits), a number, a text, a date and time, or a map of further properties.
struct AnalyticsValue {
  using Map = std::map<std::string, AnalyticsValue>;
  std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, DateTime,
               std::shared_ptr<Map>>
      value;

  AnalyticsValue() = default;
  template <class T>
  AnalyticsValue(T v) : value(std::move(v)) {}
  AnalyticsValue(const char* v) : value(std::string(v)) {}
  AnalyticsValue(Map m) : value(std::make_shared<Map>(std::move(m))) {}
  AnalyticsValue(const AnalyticsValue&) = default;
  AnalyticsValue(AnalyticsValue&&) = default;
  AnalyticsValue& operator=(const AnalyticsValue&) = default;
  AnalyticsValue& operator=(AnalyticsValue&&) = default;
  // Maps nested at any depth go one after another, not by recursion.
  ~AnalyticsValue();
  bool isNull() const { return value.index() == 0; }
  bool operator==(const AnalyticsValue& other) const;
};
using AnalyticsProperties = AnalyticsValue::Map;

// The analytics service's client as the program uses it. No service is reachable from
// here: the client keeps the state the calls set and appends every record it would send,
// in order, as one JSON line each to "analytics/events.jsonl" in the writable data folder.
// Every line is JSON: numbers that are not finite are written as null, text that is not
// UTF-8 with U+FFFD for each bad sequence, maps of any depth.
class AnalyticsClient {
 public:
  // How many of the latest records the client keeps in memory.
  static constexpr std::size_t kKeptRecords = 64;
  static constexpr const char* kLibName = "krodu-analytics";
  static constexpr const char* kLibVersion = "1.0.0";
  // The automatic events: app start 1, app end 2, app install 32.
  static constexpr int kAppStart = 1, kAppEnd = 2, kAppInstall = 32;

  static AnalyticsClient& Instance();
  // Forgets everything (between tests).
  static void Reset();

  void Init(std::string appId, std::string serverUrl);
  bool initialized() const;
  void EnableLog(bool on);
  // The device and app values the client reports, under their "#" names.
  AnalyticsProperties GetPresetProperties() const;
  void UserSet(const AnalyticsProperties& properties);
  void SetSuperProperties(const AnalyticsProperties& properties);
  void Login(const std::string& loginId);
  std::string GetDistinctId() const;
  std::string GetDeviceId() const;
  void EnableAutoTrack(int events);
  void SetDisabledPresetProperties(std::vector<std::string> names);
  void Track(const std::string& eventName, const AnalyticsProperties& properties);

  // What the client was told, for the program's tests.
  struct State {
    std::string appId, serverUrl, loginId;
    bool logging = false;
    int autoTrack = 0;
    AnalyticsProperties userProperties, superProperties;
    std::vector<std::string> disabledPresets;
    std::deque<std::string> records;  // the latest JSON lines, in order
  };
  State state() const;
  std::string outputPath() const;

 private:
  void Append(const std::string& type, const std::string& name, const AnalyticsProperties& props);
  mutable std::mutex mutex_;
  bool initialized_ = false;
  State state_;
  std::string distinctId_, deviceId_;
};

}  // namespace engine::host
