#pragma once

#include <vector>

#include "engine/core/component.h"
#include "engine/ui/events.h"

namespace krodu {

// The code of the two pass-through classes: an overlay that hands every UI event it
// receives (except pointer exit) on to the element directly beneath it, so that it sees
// input without blocking the controls under it. Each class gets its own DragType.
template <class Tag>
class TouchPassBase : public engine::Behaviour,
                      public engine::IPointerClickHandler,
                      public engine::IPointerDownHandler,
                      public engine::IPointerUpHandler,
                      public engine::IPointerEnterHandler,
                      public engine::ISelectHandler,
                      public engine::IDeselectHandler,
                      public engine::ISubmitHandler,
                      public engine::IMoveHandler,
                      public engine::IInitializePotentialDragHandler,
                      public engine::IBeginDragHandler,
                      public engine::IDragHandler,
                      public engine::IEndDragHandler,
                      public engine::IScrollHandler {
 public:
  enum class DragType { None = 0, Horizontal = 1, Vertical = 2, Both = 3 };

  // Which drag directions are handed on at the start of a drag.
  DragType PassDragType = DragType::Both;
  // The direction of the drag under way; None while no drag is handed on.
  DragType CurrentDragType = DragType::None;
  // The element that took the handed-on pointer down: the only one a click goes to.
  engine::Ref<engine::SceneObject> ClickTarget;
  // The element that takes the handed-on drag.
  engine::Ref<engine::SceneObject> DragTarget;
  // The hits under the pointer, reused by every pass.
  std::vector<engine::RaycastResult> result;

  void OnPointerDown(engine::PointerEventData& eventData) override;
  void OnPointerUp(engine::PointerEventData& eventData) override;
  void OnPointerClick(engine::PointerEventData& eventData) override;
  void OnPointerEnter(engine::PointerEventData& eventData) override;
  void OnSelect(engine::BaseEventData& eventData) override;
  void OnDeselect(engine::BaseEventData& eventData) override;
  void OnSubmit(engine::BaseEventData& eventData) override;
  void OnMove(engine::AxisEventData& eventData) override;
  void OnInitializePotentialDrag(engine::PointerEventData& eventData) override;
  void OnBeginDrag(engine::PointerEventData& eventData) override;
  void OnDrag(engine::PointerEventData& eventData) override;
  void OnEndDrag(engine::PointerEventData& eventData) override;
  void OnScroll(engine::PointerEventData& eventData) override;

 protected:
  TouchPassBase() = default;

 private:
  // The nearest handler of that kind above the first hit beneath this element; null when
  // there is none or it is this element itself.
  engine::SceneObject* PassEvent(engine::BaseEventData& eventData, engine::EventKind kind);
  void ObjectExecuteEvent(engine::SceneObject* target, engine::BaseEventData& eventData,
                          engine::EventKind kind);
  // To the element beneath unless it is `except`.
  void PassUnless(engine::BaseEventData& eventData, engine::EventKind kind,
                  const engine::SceneObject* except);
};

class UITouchPass final : public TouchPassBase<UITouchPass> {
  KRODU_OBJECT(UITouchPass, engine::Behaviour)
};

class UITouchPassFilter final : public TouchPassBase<UITouchPassFilter> {
  KRODU_OBJECT(UITouchPassFilter, engine::Behaviour)
};

extern template class TouchPassBase<UITouchPass>;
extern template class TouchPassBase<UITouchPassFilter>;

}  // namespace krodu
