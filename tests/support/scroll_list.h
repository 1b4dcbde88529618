#pragma once

#include "engine/core/object.h"
#include "engine/player/player.h"
#include "engine/ui/rect_transform.h"
#include "toolkit/circular_scroll_view.h"

namespace testing_support {

// A recycling vertical list of `cells` cells of 60 pixels on an 800 x 600 overlay canvas,
// with an engine of its own. With `script` its fill callback is the Lua function "fill",
// which adds each index it fills to the global "filledCount" (the Lua environment is
// set up, and cleared again with the list).
struct ScrollList {
  static constexpr float kCellHeight = 60;

  ScrollList(int cells, bool script);
  ~ScrollList();

  // One frame scrolled to `offset` pixels down the content.
  void Frame(float offset);

  engine::Player player;  // first: a fresh engine for the list
  engine::Ref<krodu::UICircularScrollView> list;
  engine::Ref<engine::RectTransform> content;
};

}  // namespace testing_support
