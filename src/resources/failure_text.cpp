#include "resources/failure_text.h"

#include <typeinfo>

#include <boost/core/demangle.hpp>

#include "engine/core/error.h"

namespace krodu {

std::string FailureText(const std::exception& error) {
  return boost::core::demangle(typeid(error).name()) + ": " + engine::FormatException(error);
}

}  // namespace krodu
