/*
 * Publishes the touch and pointer input components and the image class to Lua. One template
 * registers both touch-pass classes, which keeps their script interfaces alike.
 */
#include "toolkit/ui_input_bindings.h"

#include "engine/lua/bind.h"
#include "toolkit/event_trigger_pointer.h"
#include "toolkit/graph_image.h"
#include "toolkit/ui_touch_pass.h"

namespace krodu {

namespace {

// Pass must have a nested DragType with these four values. Each class gets its own enum under its
// own name, such as "UITouchPass.DragType".
template <class Pass>
void BindTouchPass(const std::string& name) {
  using DragType = typename Pass::DragType;
  engine::lua::Enum<DragType>(name + ".DragType", {{"None", DragType::None},
                                                   {"Horizontal", DragType::Horizontal},
                                                   {"Vertical", DragType::Vertical},
                                                   {"Both", DragType::Both}});
  engine::lua::Class<Pass, engine::Behaviour>(name)
      .Field("PassDragType", &Pass::PassDragType)
      .Field("CurrentDragType", &Pass::CurrentDragType);
}

}  // namespace

void BindUiInput() {
  BindTouchPass<UITouchPass>("UITouchPass");
  BindTouchPass<UITouchPassFilter>("UITouchPassFilter");
  // Both names use the same getter and setter, so a change through one shows in the other.
  engine::lua::Class<EventTriggerPointer, engine::Behaviour>("EventTriggerPointer")
      .Property("triggers", &EventTriggerPointer::triggers, &EventTriggerPointer::set_triggers)
      .Property("delegates", &EventTriggerPointer::triggers, &EventTriggerPointer::set_triggers);
  engine::lua::Class<GraphImage, engine::Behaviour>("GraphImage")
      .Field("alpahThreshold", &GraphImage::alpahThreshold);
}

}  // namespace krodu
