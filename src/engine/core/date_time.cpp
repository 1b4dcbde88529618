#include "engine/core/date_time.h"

#include <ctime>

#include <fmt/format.h>

namespace engine {

struct DateTime::Parts {
  std::tm tm{};
  int millisecond = 0;
  int64_t utcOffset = 0;  // seconds east of UTC
};

DateTime::Parts DateTime::Split() const {
  Parts p;
  auto seconds = std::chrono::floor<std::chrono::seconds>(when_);
  std::time_t t = Clock::to_time_t(seconds);
  localtime_r(&t, &p.tm);
  p.millisecond = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(when_ - seconds).count());
  p.utcOffset = p.tm.tm_gmtoff;
  return p;
}

int DateTime::Year() const {
  return Split().tm.tm_year + 1900;
}
int DateTime::Month() const {
  return Split().tm.tm_mon + 1;
}
int DateTime::Day() const {
  return Split().tm.tm_mday;
}
int DateTime::Hour() const {
  return Split().tm.tm_hour;
}
int DateTime::Minute() const {
  return Split().tm.tm_min;
}
int DateTime::Second() const {
  return Split().tm.tm_sec;
}
int DateTime::Millisecond() const {
  return Split().millisecond;
}
int DateTime::DayOfWeek() const {
  return Split().tm.tm_wday;
}

int64_t DateTime::Ticks() const {
  // From 0001-01-01 to 1970-01-01 there are 719162 days.
  constexpr int64_t kEpochTicks = 719162LL * 86400LL * 10000000LL;
  auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(when_.time_since_epoch());
  return kEpochTicks + since.count() / 100 + Split().utcOffset * 10000000LL;
}

std::string DateTime::ToString() const {
  Parts p = Split();
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", p.tm.tm_year + 1900, p.tm.tm_mon + 1,
                     p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec);
}

}  // namespace engine
