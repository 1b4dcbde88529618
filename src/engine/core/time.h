#pragma once

namespace engine {

// Game time of the frame loop. Game time is scaled by the time scale; unscaled
// time ignores it. The engine hands both out in single precision.
class Time {
 public:
  static float time();
  static double timeAsDouble();
  static float deltaTime();
  static float unscaledTime();
  static float unscaledDeltaTime();
  static float fixedTime();
  static float fixedDeltaTime();
  static void set_fixedDeltaTime(float step);
  static float maximumDeltaTime();
  static void set_maximumDeltaTime(float step);
  static float timeScale();
  static void set_timeScale(float scale);
  static int frameCount();
  // Real seconds since the engine started, whatever the frame loop does.
  static float realtimeSinceStartup();
  // True while fixed-step handlers run.
  static bool inFixedTimeStep();
};

}  // namespace engine
