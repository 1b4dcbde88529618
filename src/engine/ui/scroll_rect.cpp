/*
 * Moves a content rectangle behind a view in answer to drags, the wheel and its own momentum.
 * Bounds are compared in the view's local space, and CalculateOffset() gives the correction that
 * dragging, scrolling and coasting share. The pointer handlers write the content's
 * anchoredPosition directly. LateUpdate() then springs or coasts when no drag is on, measures the
 * velocity while one is, and last reports any change of position since the previous report.
 */
#include "engine/ui/scroll_rect.h"

#include <algorithm>
#include <cmath>

#include "engine/core/scene_object.h"
#include "engine/core/time.h"
#include "engine/core/transform.h"
#include "engine/ui/kind_traits.h"

namespace engine {

KRODU_DEFINE_TYPE(ScrollRect, "Engine.ScrollRect", ui_traits::OnRectangle())

namespace {
// The pull past an edge flattens out and stays below viewSize: with a view of 100, pulling 100 too
// far shows about 35. The sign of the stretch is kept.
float RubberDelta(float overStretching, float viewSize) {
  if (viewSize <= 0) return 0;
  return (1 - 1 / (std::fabs(overStretching) * 0.55f / viewSize + 1)) * viewSize *
         mathf::Sign(overStretching);
}

// A damped spring step that takes and returns the velocity; e approximates exp(-x), which keeps
// long frames stable.
float SmoothDamp(float current, float target, float& velocity, float smoothTime, float dt) {
  smoothTime = std::max(0.0001f, smoothTime);
  float omega = 2 / smoothTime;
  float x = omega * dt;
  float e = 1 / (1 + x + 0.48f * x * x + 0.235f * x * x * x);
  float change = current - target;
  float temp = (velocity + omega * change) * dt;
  velocity = (velocity - omega * temp) * e;
  float result = target + (change + temp) * e;
  // True when the step has reached or passed the target from the side it started on, so it lands
  // there and stops instead of swinging back.
  if ((target - current > 0) == (result > target)) {
    result = target;
    velocity = 0;
  }
  return result;
}
}  // namespace

RectTransform* ScrollRect::viewRect() const {
  // Without a live viewport, the rectangle on this same object serves as the view.
  if (IsAlive(viewport)) return viewport.get();
  return sceneObject() ? sceneObject()->GetComponent<RectTransform>().get() : nullptr;
}

ScrollRect::Box ScrollRect::ViewBounds() const {
  RectTransform* view = viewRect();
  if (!view) return {};
  Rect r = view->rect();
  return {r.min(), r.max()};
}

ScrollRect::Box ScrollRect::ContentBounds() const {
  RectTransform* view = viewRect();
  if (!IsAlive(content) || !view) return {};
  Matrix4x4 toView = view->worldToLocalMatrix();
  // Starts inside out so that the first corner sets both ends. Going through world corners takes
  // in the content's scale and rotation.
  Box b{{INFINITY, INFINITY}, {-INFINITY, -INFINITY}};
  for (const Vector3& c : content->GetWorldCorners()) {
    Vector3 p = toView.MultiplyPoint3x4(c);
    b.min = Vector2::Min(b.min, {p.x, p.y});
    b.max = Vector2::Max(b.max, {p.x, p.y});
  }
  // A content smaller than the view counts as the view's size, grown around its pivot.
  Box view_ = ViewBounds();
  Vector2 size = b.size(), center = (b.min + b.max) / 2;
  for (int axis = 0; axis < 2; ++axis) {
    float excess = view_.size()[axis] - size[axis];
    if (excess > 0) {
      // Content from 0 to 100 with pivot 1 in a view of 400 has an excess of 300, so the centre
      // goes from 50 to -100 and the box becomes -300 to 100: the pivot's edge stays put.
      center[axis] -= excess * (content->pivot[axis] - 0.5f);
      size[axis] = view_.size()[axis];
    }
  }
  return {center - size / 2, center + size / 2};
}

// The further move needed, after moving by delta, for the content to cover the view again. With a
// view of 0..100 and content of 0..300, a delta of 20 opens a gap at the minimum and returns -20.
// ContentBounds() is never smaller than the view, so an axis has a gap on one side at most.
Vector2 ScrollRect::CalculateOffset(const Vector2& delta) const {
  Vector2 offset{};
  if (movementType == MovementType::Unrestricted || !IsAlive(content)) return offset;
  Box c = ContentBounds(), v = ViewBounds();
  Vector2 min = c.min, max = c.max;
  if (horizontal) {
    min.x += delta.x;
    max.x += delta.x;
    if (min.x > v.min.x)
      offset.x = v.min.x - min.x;
    else if (max.x < v.max.x)
      offset.x = v.max.x - max.x;
  }
  if (vertical) {
    min.y += delta.y;
    max.y += delta.y;
    if (max.y < v.max.y)
      offset.y = v.max.y - max.y;
    else if (min.y > v.min.y)
      offset.y = v.min.y - min.y;
  }
  return offset;
}

void ScrollRect::SetContentAnchoredPosition(Vector2 position) {
  if (!horizontal) position.x = content->anchoredPosition.x;
  if (!vertical) position.y = content->anchoredPosition.y;
  content->anchoredPosition = position;
}

float ScrollRect::NormalizedPosition(int axis) const {
  if (!IsAlive(content)) return 0;
  Box c = ContentBounds(), v = ViewBounds();
  float hidden = c.size()[axis] - v.size()[axis];
  // With nothing hidden there is no range to divide by, so the answer is just one end or the
  // other.
  if (hidden <= 0.0001f) return v.min[axis] > c.min[axis] ? 1.0f : 0.0f;
  // 0 means the minimum edges meet, 1 the maximum edges. Content of 300 in a view of 100 hides
  // 200; with its minimum 50 below the view's, the result is 0.25.
  return (v.min[axis] - c.min[axis]) / hidden;
}

void ScrollRect::SetNormalizedPosition(float value, int axis) {
  if (!IsAlive(content)) return;
  Box c = ContentBounds(), v = ViewBounds();
  float hidden = c.size()[axis] - v.size()[axis];
  float wantedMin = v.min[axis] - value * hidden;
  float move = wantedMin - c.min[axis];
  // Skipping tiny moves keeps rounding from counting as a change in LateUpdate(). The value isn't
  // clamped, so one outside 0..1 moves the content past an edge.
  if (std::fabs(move) > 0.001f) content->anchoredPosition[axis] += move;
  velocity[axis] = 0;
}

Vector2 ScrollRect::normalizedPosition() const {
  return {NormalizedPosition(0), NormalizedPosition(1)};
}

void ScrollRect::set_normalizedPosition(const Vector2& value) {
  SetNormalizedPosition(value.x, 0);
  SetNormalizedPosition(value.y, 1);
}

void ScrollRect::OnEnable() {
  // Makes the next LateUpdate() with a live content call onValueChanged even if nothing moved.
  hasPrevious_ = false;
}

void ScrollRect::OnInitializePotentialDrag(PointerEventData& eventData) {
  // Stops content that is still coasting, without waiting for a drag to begin.
  if (eventData.button == InputButton::Left) velocity = {};
}

void ScrollRect::OnBeginDrag(PointerEventData& eventData) {
  RectTransform* view = viewRect();
  if (eventData.button != InputButton::Left || !isActiveAndEnabled() || !IsAlive(content) || !view)
    return;
  RectTransformUtility::ScreenPointToLocalPointInRectangle(
      *view, eventData.position, eventData.pressEventCamera(), pointerStart_);
  contentStart_ = content->anchoredPosition;
  dragging_ = true;
}

void ScrollRect::OnDrag(PointerEventData& eventData) {
  RectTransform* view = viewRect();
  if (!dragging_ || eventData.button != InputButton::Left || !isActiveAndEnabled() ||
      !IsAlive(content) || !view)
    return;
  Vector2 local;
  if (!RectTransformUtility::ScreenPointToLocalPointInRectangle(
          *view, eventData.position, eventData.pressEventCamera(), local))
    return;
  // Measured from the start of the drag, not the last event, so clamping and rubber banding don't
  // build up errors.
  Vector2 position = contentStart_ + (local - pointerStart_);
  Vector2 offset = CalculateOffset(position - content->anchoredPosition);
  position += offset;
  if (movementType == MovementType::Elastic) {
    Vector2 viewSize = ViewBounds().size();
    // The position was just put back at the edge; Elastic returns part of the overshoot. Pulling
    // 20 too far in a view of 100 gives an offset of -20 and leaves the content about 10 past the
    // edge.
    for (int axis = 0; axis < 2; ++axis)
      if (offset[axis] != 0) position[axis] -= RubberDelta(offset[axis], viewSize[axis]);
  }
  SetContentAnchoredPosition(position);
}

void ScrollRect::OnEndDrag(PointerEventData& eventData) {
  // The velocity is left alone so that LateUpdate() can carry the motion on.
  if (eventData.button == InputButton::Left) dragging_ = false;
}

void ScrollRect::OnScroll(PointerEventData& eventData) {
  if (!isActiveAndEnabled() || !IsAlive(content)) return;
  Vector2 delta = eventData.scrollDelta;
  delta.y *= -1;  // wheels count down as positive, the UI counts up
  if (vertical && !horizontal) {
    // With one axis enabled, the stronger wheel direction drives it: (3, 1) on a vertical list
    // scrolls by 3.
    if (std::fabs(delta.x) > std::fabs(delta.y)) delta.y = delta.x;
    delta.x = 0;
  }
  if (horizontal && !vertical) {
    if (std::fabs(delta.y) > std::fabs(delta.x)) delta.x = delta.y;
    delta.y = 0;
  }
  Vector2 position = content->anchoredPosition + delta * scrollSensitivity;
  // Only Clamped is corrected here; in Elastic mode LateUpdate() springs any overshoot back.
  if (movementType == MovementType::Clamped)
    position += CalculateOffset(position - content->anchoredPosition);
  SetContentAnchoredPosition(position);
}

void ScrollRect::LateUpdate() {
  if (!IsAlive(content)) return;
  float dt = Time::unscaledDeltaTime();
  Vector2 offset = CalculateOffset({});
  // During a drag OnDrag() owns the position, so neither spring nor inertia may touch it.
  if (!dragging_ && dt > 0 && (offset != Vector2{} || velocity != Vector2{})) {
    Vector2 position = content->anchoredPosition;
    for (int axis = 0; axis < 2; ++axis) {
      if (movementType == MovementType::Elastic && offset[axis] != 0) {
        float speed = velocity[axis];
        position[axis] =
            SmoothDamp(position[axis], position[axis] + offset[axis], speed, elasticity, dt);
        velocity[axis] = std::fabs(speed) < 1 ? 0 : speed;
      } else if (inertia) {
        // The power of dt makes the slowdown independent of frame rate: at a rate of 0.1, a tenth
        // of the speed is left after one second.
        velocity[axis] *= std::pow(decelerationRate, dt);
        if (std::fabs(velocity[axis]) < 1) velocity[axis] = 0;
        position[axis] += velocity[axis] * dt;
      } else {
        velocity[axis] = 0;
      }
    }
    if (movementType == MovementType::Clamped)
      position += CalculateOffset(position - content->anchoredPosition);
    SetContentAnchoredPosition(position);
  }
  if (dragging_ && inertia && dt > 0) {
    // Must run before previousPosition_ is updated below. Blending by dt * 10, or 20% for a frame
    // of 0.02 s, smooths out uneven pointer movement.
    Vector2 moved = (content->anchoredPosition - previousPosition_) / dt;
    velocity = Vector2::Lerp(velocity, moved, dt * 10);
  }
  // The first frame with a content counts as a change.
  if (!hasPrevious_ || content->anchoredPosition != previousPosition_) {
    hasPrevious_ = true;
    // Stored before the call, so a move made by a listener is seen as a new change in the next
    // frame.
    previousPosition_ = content->anchoredPosition;
    onValueChanged.Invoke(normalizedPosition());
  }
}

}  // namespace engine
