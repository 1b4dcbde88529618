#pragma once

#include "engine/core/component.h"
#include "engine/ui/event_trigger.h"

namespace krodu {

// An event trigger that takes only the five pointer events (enter, exit, down, up,
// click): since it takes no drag or scroll, a scroll view under or around it still
// scrolls.
class EventTriggerPointer final : public engine::Behaviour,
                                  public engine::IPointerEnterHandler,
                                  public engine::IPointerExitHandler,
                                  public engine::IPointerDownHandler,
                                  public engine::IPointerUpHandler,
                                  public engine::IPointerClickHandler {
  KRODU_OBJECT(EventTriggerPointer, engine::Behaviour)

 public:
  using EntryList = engine::EventTrigger::EntryList;

  // The entries; made empty on first use. `delegates` is the older name of the same list.
  const engine::Ref<EntryList>& triggers();
  void set_triggers(engine::Ref<EntryList> entries) { m_Delegates = std::move(entries); }

  void OnPointerEnter(engine::PointerEventData& eventData) override { Execute(0, eventData); }
  void OnPointerExit(engine::PointerEventData& eventData) override { Execute(1, eventData); }
  void OnPointerDown(engine::PointerEventData& eventData) override { Execute(2, eventData); }
  void OnPointerUp(engine::PointerEventData& eventData) override { Execute(3, eventData); }
  void OnPointerClick(engine::PointerEventData& eventData) override { Execute(4, eventData); }

 private:
  void Execute(int type, engine::BaseEventData& eventData);
  engine::Ref<EntryList> m_Delegates;
};

}  // namespace krodu
