#include "support/log_capture.h"

namespace testing_support {

LogCapture::LogCapture() {
  sink_ = engine::Log::AddSink([this](engine::LogLevel level, std::string_view message) {
    std::lock_guard lock(mutex_);
    entries_.push_back({level, std::string(message)});
  });
}

LogCapture::~LogCapture() {
  engine::Log::RemoveSink(sink_);
}

std::vector<LogCapture::Entry> LogCapture::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<std::string> LogCapture::messages(engine::LogLevel level) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (auto& e : entries_)
    if (e.level == level) out.push_back(e.message);
  return out;
}

bool LogCapture::Contains(engine::LogLevel level, std::string_view text) const {
  std::lock_guard lock(mutex_);
  for (auto& e : entries_)
    if (e.level == level && e.message.find(text) != std::string::npos) return true;
  return false;
}

int LogCapture::Count(engine::LogLevel level) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (auto& e : entries_) n += e.level == level;
  return n;
}

void LogCapture::Clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace testing_support
