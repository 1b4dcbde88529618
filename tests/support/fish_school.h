#pragma once

#include <memory>
#include <vector>

#include "engine/core/object.h"
#include "engine/player/player.h"
#include "fish/cardinal_spline_to.h"
#include "fish/cs_fish.h"
#include "fish/cs_fish_mgr.h"

namespace testing_support {

// A school of fish as a fishing scene has it, with an engine of its own: every fish has
// 2 to 4 hit boxes, 1 to 2 aim markers, 2 to 6 renderers (half of them on a material
// carrying "_RotEnum") and a path of 8 to 30 points; every swim type; one in four has a
// camera of its own, one in five is "2D", one in six rolls. Three cameras see it: the
// main one, the manager's fishing camera, and one from the far side of the table.
struct FishSchool {
  struct Options {
    int count = 100;
    // The manager's ticks and the movers' point events call Lua functions (the Lua
    // environment is set up); they count their calls in the global "calls".
    bool lua = false;
    // The fish materials are on a registered shader with a forward pass, so the
    // cameras' draws record the renderers; otherwise they name no registered shader.
    bool drawn = false;
  };
  explicit FishSchool(const Options& options);

  engine::Player player;  // first: a fresh engine for the school
  engine::Ref<krodu::CSFishMgr> manager;
  std::vector<std::shared_ptr<krodu::CSFish>> fish;
  std::vector<engine::Ref<krodu::CardinalSplineTo>> movers;
  std::vector<std::shared_ptr<krodu::CardinalSplineTo::PointList>> paths;
  std::vector<float> durations;
};

}  // namespace testing_support
