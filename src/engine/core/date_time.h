#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace engine {

// A point in time, read in local time.
class DateTime {
 public:
  using Clock = std::chrono::system_clock;

  DateTime() = default;
  explicit DateTime(Clock::time_point when) : when_(when) {}
  static DateTime Now() { return DateTime(Clock::now()); }

  int Year() const;
  int Month() const;  // 1..12
  int Day() const;    // 1..31
  int Hour() const;
  int Minute() const;
  int Second() const;
  int Millisecond() const;
  int DayOfWeek() const;  // 0 = Sunday
  // 100-nanosecond intervals since 0001-01-01 00:00 local time.
  int64_t Ticks() const;
  // "yyyy-MM-dd HH:mm:ss".
  std::string ToString() const;
  Clock::time_point timePoint() const { return when_; }

  bool operator==(const DateTime& other) const = default;

 private:
  struct Parts;
  Parts Split() const;
  Clock::time_point when_{};
};

}  // namespace engine
