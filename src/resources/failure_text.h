#pragma once

#include <exception>
#include <string>

namespace krodu {

// A failure as the services log and report it: its type, message and stack trace.
std::string FailureText(const std::exception& error);

}  // namespace krodu
