#pragma once

#include "engine/anim/playable_director.h"
#include "engine/core/component.h"

namespace krodu {

// Where a show component takes its show time from: the timeline player above it
// (inactive objects included), found once and again after the component's parent changes.
class ShowTimeSource {
 public:
  // The timeline player above `owner`, or none.
  const engine::Ref<engine::PlayableDirector>& Director(const engine::Component& owner) const;
  // The show time and duration in seconds: the timeline player's (10 s when it has none
  // worth the name), else game time in play mode and 0 outside it.
  void Get(const engine::Component& owner, double& time, double& duration) const;
  // The parent changed: the next read looks again.
  void Forget();

 private:
  mutable engine::Ref<engine::PlayableDirector> director_;
  mutable bool searched_ = false;
};

}  // namespace krodu
