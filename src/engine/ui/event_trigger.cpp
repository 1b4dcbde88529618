/*
 * Runs the callbacks of the entries that match an event, in list order, and makes the entry list
 * on demand.
 */
#include "engine/ui/event_trigger.h"

namespace engine {

KRODU_DEFINE_TYPE(EventTrigger, "Engine.EventTrigger")

void EventTrigger::Invoke(const EntryList& entries, EventTriggerType type,
                          BaseEventData& eventData) {
  // Null for data that no shared pointer owns, such as the local one EventSystem::Update passes.
  Ref<BaseEventData> shared = eventData.weak_from_this().lock();
  const std::size_t count = entries.items.size();
  // With 3 entries, one that a callback appends lands at index 3 and waits for the next event; the
  // size check ends the loop if the list shrinks.
  for (std::size_t i = 0; i < count && i < entries.items.size(); ++i) {
    // The copied reference keeps the entry alive if its callback removes it from the list.
    Ref<Entry> entry = entries.items[i];
    if (entry && entry->eventID == type && entry->callback) entry->callback->Invoke(shared);
  }
}

const Ref<EventTrigger::EntryList>& EventTrigger::triggers() {
  if (!delegates_) delegates_ = std::make_shared<EntryList>();
  return delegates_;
}

}  // namespace engine
