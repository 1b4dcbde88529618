// A steady frame allocates nothing through the global allocator: every frame's lists are
// kept from the frames before. Lua's own allocator is not counted. The counter counts
// every operator new of this program, so these tests have it to themselves.
#include <gtest/gtest.h>

#include <cstdint>

#include "allocation_counter.h"
#include "engine/core/log.h"
#include "engine/render/graphics.h"
#include "engine/render/shader.h"
#include "fish/fish_bindings.h"
#include "script/lua_env_util.h"
#include "support/fish_school.h"
#include "support/scroll_list.h"

namespace {

using testing_support::FishSchool;
using testing_support::ScrollList;

constexpr float kFrame = 1.0f / 60.0f;

std::size_t DrawnInLastFrame() {
  std::size_t drawn = 0;
  for (const engine::FrameRecord& r : engine::Graphics::log().records()) drawn += r.drawn.size();
  return drawn;
}

// Fish with their movers, the manager's ticks, their hit shapes and three cameras.
TEST(FrameAllocations, ASteadyFishFrameMakesNone) {
  struct Case {
    const char* name;
    FishSchool::Options options;
  } cases[] = {
      {"the materials draw nothing", {.count = 120}},
      {"the cameras draw the fish", {.count = 120, .drawn = true}},
      {"Lua callbacks every tick and point", {.count = 120, .lua = true}},
  };
  engine::Log::SetEnabled(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.options.lua) {
      krodu::BindFish();
      krodu::LuaEnvUtil::Init();
    }
    {
      FishSchool school(c.options);
      // Every draw record copies the global keywords: one too long to be kept inline.
      if (c.options.drawn) engine::Shader::EnableKeyword("_A_GLOBAL_KEYWORD_KEPT_ON_THE_HEAP");
      school.player.StepFrames(30, kFrame);  // lists and pools grown, shapes placed
      const uint64_t before = bench::Allocations();
      school.player.StepFrames(30, kFrame);
      EXPECT_EQ(bench::Allocations() - before, 0u);
      if (c.options.drawn) {
        EXPECT_GT(DrawnInLastFrame(), 0u);
      }
    }
    if (c.options.lua) krodu::LuaEnvUtil::Clear();
  }
  engine::Log::SetEnabled(true);
}

// A list with Lua fill callbacks: once it has scrolled over its cells, scrolling over the
// same cells again refills and recycles them without allocating.
TEST(FrameAllocations, ScrollingOverFilledCellsMakesNone) {
  ScrollList scene(300, true);
  const float cell = ScrollList::kCellHeight;
  // Down a third of a cell a frame over 80 cells, and back up again.
  auto pass = [&] {
    for (int frame = 0; frame < 480; ++frame)
      scene.Frame(static_cast<float>(frame < 240 ? frame : 480 - frame) * cell / 3);
  };
  pass();
  const auto filled = krodu::LuaEnvUtil::LuaEnv->Global().Get("filledCount").AsInteger();
  const uint64_t before = bench::Allocations();
  pass();
  EXPECT_EQ(bench::Allocations() - before, 0u);
  EXPECT_GT(krodu::LuaEnvUtil::LuaEnv->Global().Get("filledCount").AsInteger(), filled)
      << "the second pass filled cells too";
}

}  // namespace
