#pragma once

namespace engine {

// The size of the player's window (or device screen), in pixels. The headless player
// has no window: tests and the player set the size they run at.
class Screen {
 public:
  static int width();
  static int height();
  static void SetResolution(int width, int height);
};

}  // namespace engine
