#include "engine/anim/playable_director.h"

#include <cmath>

#include "engine/core/time.h"

namespace engine {

KRODU_DEFINE_TYPE(PlayableDirector, "Engine.PlayableDirector")

void PlayableDirector::Stop() {
  time_ = 0;
  state_ = PlayState::Paused;
}

void PlayableDirector::Evaluate() {
  // A copy: the work may replace the timeline while it runs.
  if (auto work = timeline) work(time_);
}

void PlayableDirector::Update() {
  if (state_ != PlayState::Playing) return;
  time_ += Time::deltaTime();
  if (time_ >= duration_) {
    switch (extrapolationMode) {
      case DirectorWrapMode::Loop:
        time_ = duration_ > 0 ? time_ - std::floor(time_ / duration_) * duration_ : 0;
        if (time_ >= duration_) time_ = 0;  // rounding can land on the end
        break;
      case DirectorWrapMode::Hold:
        time_ = duration_;
        break;
      case DirectorWrapMode::None:
        Stop();
        return;  // a stopped timeline is not shown
    }
  }
  Evaluate();
}

}  // namespace engine
