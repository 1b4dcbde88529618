#include "engine/core/error.h"

#define BOOST_STACKTRACE_USE_BACKTRACE
#include <boost/stacktrace.hpp>

#include "engine/core/log.h"

namespace engine {

StackTrace StackTrace::Capture(int skip) {
  StackTrace trace;
  boost::stacktrace::stacktrace st(static_cast<std::size_t>(skip) + 1, 128);
  trace.frames_.reserve(st.size());
  for (const auto& frame : st) trace.frames_.push_back(frame.address());
  return trace;
}

std::string StackTrace::ToString() const {
  std::string out;
  int index = 0;
  for (const void* address : frames_) {
    boost::stacktrace::frame frame(address);
    std::string name = frame.name();
    if (name.empty()) name = "??";
    out += "  at ";
    out += name;
    std::string file = frame.source_file();
    if (!file.empty()) {
      out += " (";
      out += file;
      out += ':';
      out += std::to_string(frame.source_line());
      out += ')';
    }
    out += '\n';
    ++index;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

Exception::Exception(const std::string& message)
    : std::runtime_error(message),
      where_(std::make_shared<const StackTrace>(StackTrace::Capture(1))) {}

Exception::Exception(const std::string& message, std::string trace)
    : std::runtime_error(message), trace_(std::move(trace)) {}

std::string Exception::stackTrace() const {
  return where_ ? where_->ToString() : trace_;
}

std::string StackTraceOf(const std::exception& error) {
  if (auto* ours = dynamic_cast<const Exception*>(&error)) return ours->stackTrace();
  return StackTrace::Capture(1).ToString();
}

std::string FormatException(const std::exception& error) {
  std::string text = error.what();
  text += '\n';
  text += StackTraceOf(error);
  return text;
}

void LogCurrentException() {
  try {
    throw;
  } catch (const std::exception& error) {
    Log::Error(FormatException(error));
  } catch (...) {
    Log::Error("unknown error\n" + StackTrace::Capture(1).ToString());
  }
}

}  // namespace engine
