#pragma once

#include <string_view>

namespace engine {

// Named input buttons ("Submit", "Cancel", ...) as the host reports them.
class Input {
 public:
  // The host reports a button going down now; it reads as down for the current frame.
  static void PressButton(std::string_view name);
  static bool GetButtonDown(std::string_view name);
};

}  // namespace engine
