#include "engine/core/log.h"

#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

namespace engine {

namespace {

struct LogState {
  std::mutex mutex;
  bool enabled = true;
  bool console = true;
  LogLevel consoleLevel = LogLevel::Info;
  int nextSink = 1;
  std::vector<std::pair<int, Log::Sink>> sinks;
};

LogState& State() {
  static LogState* state = new LogState();  // outlives every static that might log at exit
  return *state;
}

}  // namespace

std::string_view LogLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Info:
      return "Info";
    case LogLevel::Warning:
      return "Warning";
    case LogLevel::Error:
      return "Error";
  }
  return "?";
}

void Log::Write(LogLevel level, std::string_view message) {
  LogState& s = State();
  std::lock_guard lock(s.mutex);
  if (!s.enabled) return;
  if (s.console && level >= s.consoleLevel) {
    std::string line;
    line.reserve(message.size() + 12);
    line += '[';
    line += LogLevelName(level);
    line += "] ";
    line += message;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  for (auto& [id, sink] : s.sinks) sink(level, message);
}

void Log::SetEnabled(bool enabled) {
  std::lock_guard lock(State().mutex);
  State().enabled = enabled;
}

bool Log::enabled() {
  std::lock_guard lock(State().mutex);
  return State().enabled;
}

void Log::SetConsoleLevel(LogLevel level) {
  std::lock_guard lock(State().mutex);
  State().consoleLevel = level;
}

void Log::SetConsoleEnabled(bool enabled) {
  std::lock_guard lock(State().mutex);
  State().console = enabled;
}

int Log::AddSink(Sink sink) {
  std::lock_guard lock(State().mutex);
  int id = State().nextSink++;
  State().sinks.emplace_back(id, std::move(sink));
  return id;
}

void Log::RemoveSink(int id) {
  std::lock_guard lock(State().mutex);
  auto& sinks = State().sinks;
  std::erase_if(sinks, [id](const auto& entry) { return entry.first == id; });
}

}  // namespace engine
