#include "engine/ui/input.h"

#include <set>
#include <string>

#include "engine/core/runtime.h"
#include "engine/core/time.h"

namespace engine {

namespace {
struct Buttons {
  std::set<std::string, std::less<>> pending;  // reported, not yet seen by a frame
  std::set<std::string, std::less<>> down;
  int frame = -1;
};
Buttons& ButtonState() {
  static Buttons* state = [] {
    Runtime::AddResetHook([] { ButtonState() = Buttons{}; });
    return new Buttons();
  }();
  return *state;
}
// Reports made since the last look belong to the frame that looks first.
void Latch() {
  Buttons& b = ButtonState();
  if (b.frame != Time::frameCount()) {
    b.down.clear();
    b.frame = Time::frameCount();
  }
  b.down.insert(b.pending.begin(), b.pending.end());
  b.pending.clear();
}
}  // namespace

void Input::PressButton(std::string_view name) {
  Latch();
  ButtonState().pending.emplace(name);
}

bool Input::GetButtonDown(std::string_view name) {
  Latch();
  return ButtonState().down.contains(name);
}

}  // namespace engine
