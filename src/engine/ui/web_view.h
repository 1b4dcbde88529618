#pragma once

#include <string>

#include "engine/core/component.h"

namespace engine {

// A web page shown in the rectangle of its element.
class InAppWebView final : public Behaviour {
  KRODU_OBJECT(InAppWebView, Behaviour)

 public:
  std::string url;
};

}  // namespace engine
