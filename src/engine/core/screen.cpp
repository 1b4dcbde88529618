#include "engine/core/screen.h"

#include <algorithm>

namespace engine {

namespace {
int screenWidth = 1920;
int screenHeight = 1080;
}  // namespace

int Screen::width() {
  return screenWidth;
}

int Screen::height() {
  return screenHeight;
}

void Screen::SetResolution(int width, int height) {
  screenWidth = std::max(width, 1);
  screenHeight = std::max(height, 1);
}

}  // namespace engine
