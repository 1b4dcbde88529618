#include "engine/core/time.h"

#include <algorithm>
#include <chrono>

#include "engine/core/runtime.h"

namespace engine {

namespace {
const auto kStartup = std::chrono::steady_clock::now();
Runtime::Clock& clock() {
  return Runtime::Get().clock;
}
}  // namespace

float Time::time() {
  return static_cast<float>(clock().time);
}
double Time::timeAsDouble() {
  return clock().time;
}
float Time::deltaTime() {
  return clock().inFixedStep ? clock().fixedDeltaTime : clock().deltaTime;
}
float Time::unscaledTime() {
  return static_cast<float>(clock().unscaledTime);
}
float Time::unscaledDeltaTime() {
  return clock().unscaledDeltaTime;
}
float Time::fixedTime() {
  return static_cast<float>(clock().fixedTime);
}
float Time::fixedDeltaTime() {
  return clock().fixedDeltaTime;
}
// A zero or negative step would make the fixed-step loop endless.
void Time::set_fixedDeltaTime(float step) {
  clock().fixedDeltaTime = std::max(step, 0.0001f);
}
float Time::maximumDeltaTime() {
  return clock().maximumDeltaTime;
}
void Time::set_maximumDeltaTime(float step) {
  clock().maximumDeltaTime = std::max(step, 0.0001f);
}
float Time::timeScale() {
  return clock().timeScale;
}
void Time::set_timeScale(float scale) {
  clock().timeScale = std::max(scale, 0.0f);
}
int Time::frameCount() {
  return clock().frameCount;
}
bool Time::inFixedTimeStep() {
  return clock().inFixedStep;
}

float Time::realtimeSinceStartup() {
  return std::chrono::duration<float>(std::chrono::steady_clock::now() - kStartup).count();
}

}  // namespace engine
