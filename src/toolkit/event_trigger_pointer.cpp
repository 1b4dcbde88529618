#include "toolkit/event_trigger_pointer.h"

namespace krodu {

KRODU_DEFINE_TYPE(EventTriggerPointer, "EventTriggerPointer")

const engine::Ref<EventTriggerPointer::EntryList>& EventTriggerPointer::triggers() {
  if (!m_Delegates) m_Delegates = std::make_shared<EntryList>();
  return m_Delegates;
}

void EventTriggerPointer::Execute(int type, engine::BaseEventData& eventData) {
  if (m_Delegates)
    engine::EventTrigger::Invoke(*m_Delegates, static_cast<engine::EventTriggerType>(type),
                                 eventData);
}

}  // namespace krodu
