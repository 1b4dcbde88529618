#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace engine {

enum class LogLevel { Info = 0, Warning = 1, Error = 2 };

std::string_view LogLevelName(LogLevel level);

// The engine log. Safe to call from any thread; sinks run under the log's
// lock in the order entries are written, so they must not log themselves.
class Log {
 public:
  using Sink = std::function<void(LogLevel, std::string_view)>;

  static void Info(std::string_view message) { Write(LogLevel::Info, message); }
  static void Warning(std::string_view message) { Write(LogLevel::Warning, message); }
  static void Error(std::string_view message) { Write(LogLevel::Error, message); }
  static void Write(LogLevel level, std::string_view message);

  // The on/off switch: when off, nothing reaches the console or any sink.
  static void SetEnabled(bool enabled);
  static bool enabled();

  // The console prints entries at or above this level (stdout, one entry per write).
  static void SetConsoleLevel(LogLevel level);
  static void SetConsoleEnabled(bool enabled);

  // Sinks receive every entry written while the log is on, whatever the console level.
  static int AddSink(Sink sink);
  static void RemoveSink(int id);
};

}  // namespace engine
