#pragma once

#include <functional>

#include "engine/core/component.h"

namespace engine {

enum class PlayState { Paused = 0, Playing = 1 };

// What the player does when its time reaches the duration.
enum class DirectorWrapMode {
  Hold = 0,  // stays at the duration, still playing
  Loop = 1,  // wraps back to the start
  None = 2,  // stops: back to 0 and paused
};

// The timeline player: a time in seconds (double) that game time moves on while it
// plays. What the timeline animates is outside the engine: whoever builds the timeline
// gives its duration and, in `timeline`, the work that shows the timeline at a time.
class PlayableDirector final : public Behaviour {
  KRODU_OBJECT(PlayableDirector, Behaviour)

 public:
  PlayableDirector() = default;

  double time() const { return time_; }
  // Moves the time only; the timeline is shown at it by the next evaluation.
  void set_time(double time) { time_ = time; }
  double duration() const { return duration_; }
  void set_duration(double duration) { duration_ = duration; }
  PlayState state() const { return state_; }

  void Play() { state_ = PlayState::Playing; }
  void Pause() { state_ = PlayState::Paused; }
  // Back to 0 and paused.
  void Stop();
  // Shows the timeline at the current time now.
  void Evaluate();

  DirectorWrapMode extrapolationMode = DirectorWrapMode::Hold;
  // Called with the time at each evaluation: every frame while playing, and on Evaluate.
  std::function<void(double time)> timeline;

 protected:
  // While playing, advances by the frame time step and applies the extrapolation mode.
  void Update() override;

 private:
  double time_ = 0;
  double duration_ = 0;
  PlayState state_ = PlayState::Paused;
};

}  // namespace engine
