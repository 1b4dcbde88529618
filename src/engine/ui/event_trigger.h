#pragma once

#include <memory>
#include <vector>

#include "engine/core/component.h"
#include "engine/ui/events.h"

namespace engine {

// The kinds of event an event trigger entry answers, in the event trigger's standard
// numbering (the numbers scripts pass).
enum class EventTriggerType {
  PointerEnter = 0,
  PointerExit = 1,
  PointerDown = 2,
  PointerUp = 3,
  PointerClick = 4,
  Drag = 5,
  Drop = 6,
  Scroll = 7,
  UpdateSelected = 8,
  Select = 9,
  Deselect = 10,
  Move = 11,
  InitializePotentialDrag = 12,
  BeginDrag = 13,
  EndDrag = 14,
  Submit = 15,
  Cancel = 16,
};

// Calls its entries at the pointer and selection events of its element.
class EventTrigger final : public Behaviour,
                           public IPointerEnterHandler,
                           public IPointerExitHandler,
                           public IPointerDownHandler,
                           public IPointerUpHandler,
                           public IPointerClickHandler,
                           public IInitializePotentialDragHandler,
                           public IBeginDragHandler,
                           public IDragHandler,
                           public IEndDragHandler,
                           public IDropHandler,
                           public IScrollHandler,
                           public IUpdateSelectedHandler,
                           public ISelectHandler,
                           public IDeselectHandler,
                           public IMoveHandler,
                           public ISubmitHandler,
                           public ICancelHandler {
  KRODU_OBJECT(EventTrigger, Behaviour)

 public:
  // The callback of an entry: its listeners get the event's data (null when the event
  // was not made shared).
  class TriggerEvent : public UIEvent<const Ref<BaseEventData>&> {};
  struct Entry {
    EventTriggerType eventID = EventTriggerType::PointerClick;
    Ref<TriggerEvent> callback = std::make_shared<TriggerEvent>();
  };
  // The entries of a trigger, shared with the scripts that hold the list.
  class EntryList {
   public:
    std::vector<Ref<Entry>> items;
    void Add(const Ref<Entry>& entry) { items.push_back(entry); }
    void Clear() { items.clear(); }
    int Count() const { return static_cast<int>(items.size()); }
  };
  // Every entry of that type, in list order, with a callback; the count is read once.
  static void Invoke(const EntryList& entries, EventTriggerType type, BaseEventData& eventData);

  // Made empty on first use.
  const Ref<EntryList>& triggers();
  void set_triggers(Ref<EntryList> entries) { delegates_ = std::move(entries); }

  void OnPointerEnter(PointerEventData& e) override { Run(EventTriggerType::PointerEnter, e); }
  void OnPointerExit(PointerEventData& e) override { Run(EventTriggerType::PointerExit, e); }
  void OnPointerDown(PointerEventData& e) override { Run(EventTriggerType::PointerDown, e); }
  void OnPointerUp(PointerEventData& e) override { Run(EventTriggerType::PointerUp, e); }
  void OnPointerClick(PointerEventData& e) override { Run(EventTriggerType::PointerClick, e); }
  void OnInitializePotentialDrag(PointerEventData& e) override {
    Run(EventTriggerType::InitializePotentialDrag, e);
  }
  void OnBeginDrag(PointerEventData& e) override { Run(EventTriggerType::BeginDrag, e); }
  void OnDrag(PointerEventData& e) override { Run(EventTriggerType::Drag, e); }
  void OnEndDrag(PointerEventData& e) override { Run(EventTriggerType::EndDrag, e); }
  void OnDrop(PointerEventData& e) override { Run(EventTriggerType::Drop, e); }
  void OnScroll(PointerEventData& e) override { Run(EventTriggerType::Scroll, e); }
  void OnUpdateSelected(BaseEventData& e) override { Run(EventTriggerType::UpdateSelected, e); }
  void OnSelect(BaseEventData& e) override { Run(EventTriggerType::Select, e); }
  void OnDeselect(BaseEventData& e) override { Run(EventTriggerType::Deselect, e); }
  void OnMove(AxisEventData& e) override { Run(EventTriggerType::Move, e); }
  void OnSubmit(BaseEventData& e) override { Run(EventTriggerType::Submit, e); }
  void OnCancel(BaseEventData& e) override { Run(EventTriggerType::Cancel, e); }

 private:
  void Run(EventTriggerType type, BaseEventData& e) {
    if (delegates_) Invoke(*delegates_, type, e);
  }
  Ref<EntryList> delegates_;
};

}  // namespace engine
