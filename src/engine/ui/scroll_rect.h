#pragma once

#include "engine/core/component.h"
#include "engine/math/math.h"
#include "engine/ui/events.h"
#include "engine/ui/rect_transform.h"

namespace engine {

// Moves a content rectangle inside its viewport by dragging and scrolling. The
// normalised position runs 0..1 along each axis (0: the content's left / bottom edge at
// the viewport's); the value-changed event fires after all per-frame updates of a frame
// in which the content moved.
class ScrollRect final : public Behaviour,
                         public IInitializePotentialDragHandler,
                         public IBeginDragHandler,
                         public IDragHandler,
                         public IEndDragHandler,
                         public IScrollHandler {
  KRODU_OBJECT(ScrollRect, Behaviour)

 public:
  enum class MovementType { Unrestricted = 0, Elastic = 1, Clamped = 2 };

  Ref<RectTransform> content;
  Ref<RectTransform> viewport;  // none: its own rectangle
  bool horizontal = true;
  bool vertical = true;
  MovementType movementType = MovementType::Elastic;
  float elasticity = 0.1f;
  bool inertia = true;
  float decelerationRate = 0.135f;
  float scrollSensitivity = 1;
  Vector2 velocity{};
  UIEvent<Vector2> onValueChanged;

  Vector2 normalizedPosition() const;
  void set_normalizedPosition(const Vector2& value);
  float horizontalNormalizedPosition() const { return NormalizedPosition(0); }
  void set_horizontalNormalizedPosition(float value) { SetNormalizedPosition(value, 0); }
  float verticalNormalizedPosition() const { return NormalizedPosition(1); }
  void set_verticalNormalizedPosition(float value) { SetNormalizedPosition(value, 1); }
  void StopMovement() { velocity = {}; }
  bool dragging() const { return dragging_; }

  void OnInitializePotentialDrag(PointerEventData& eventData) override;
  void OnBeginDrag(PointerEventData& eventData) override;
  void OnDrag(PointerEventData& eventData) override;
  void OnEndDrag(PointerEventData& eventData) override;
  void OnScroll(PointerEventData& eventData) override;

 protected:
  void OnEnable() override;
  void LateUpdate() override;

 private:
  struct Box {
    Vector2 min, max;
    Vector2 size() const { return max - min; }
  };
  RectTransform* viewRect() const;
  Box ViewBounds() const;
  // The content's rectangle in the viewport's space, widened to the viewport's size
  // around its pivot when smaller.
  Box ContentBounds() const;
  // How far the content, moved by delta, would have to move back to stay in bounds.
  Vector2 CalculateOffset(const Vector2& delta) const;
  void SetContentAnchoredPosition(Vector2 position);
  float NormalizedPosition(int axis) const;
  void SetNormalizedPosition(float value, int axis);

  bool dragging_ = false;
  Vector2 pointerStart_{};
  Vector2 contentStart_{};
  Vector2 previousPosition_{};
  bool hasPrevious_ = false;
};

}  // namespace engine
