#pragma once

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace engine {

// Return addresses of a call stack, resolved to text only when asked for.
class StackTrace {
 public:
  // Captures the caller's stack; `skip` drops that many innermost frames besides Capture itself.
  static StackTrace Capture(int skip = 0);
  std::string ToString() const;
  bool empty() const { return frames_.empty(); }

 private:
  std::vector<const void*> frames_;
};

// The engine's error type: remembers the stack where it was raised, so that the
// handler that finally logs it can show where it came from.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message);
  // For errors that carry a trace of their own kind (a script traceback).
  Exception(const std::string& message, std::string trace);

  virtual std::string stackTrace() const;

 private:
  std::shared_ptr<const StackTrace> where_;
  std::string trace_;
};

// The stack trace of an error: the one it carries when it is ours, else the
// stack of the place that handles it.
std::string StackTraceOf(const std::exception& error);

// "message\nstack trace", the engine's form for a caught error.
std::string FormatException(const std::exception& error);

// Logs the error that is being handled (call from inside a catch block) at error level.
void LogCurrentException();

}  // namespace engine
