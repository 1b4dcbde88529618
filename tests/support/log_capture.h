#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/log.h"

namespace testing_support {

// Collects what the engine log receives while it lives.
class LogCapture {
 public:
  struct Entry {
    engine::LogLevel level;
    std::string message;
  };

  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Entry> entries() const;
  std::vector<std::string> messages(engine::LogLevel level) const;
  // True when some entry of that level contains the text.
  bool Contains(engine::LogLevel level, std::string_view text) const;
  int Count(engine::LogLevel level) const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  int sink_;
};

}  // namespace testing_support
