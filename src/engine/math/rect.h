#ifndef ENGINE_MATH_RECT_H_
#define ENGINE_MATH_RECT_H_

#include "engine/math/mathf.h"
#include "engine/math/vector.h"

namespace engine {

// Axis-aligned rectangle from its min corner (x, y) and its size.
struct Rect {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;

  static constexpr Rect zero() { return {}; }
  static constexpr Rect MinMaxRect(float xmin, float ymin, float xmax, float ymax) {
    return {xmin, ymin, xmax - xmin, ymax - ymin};
  }

  constexpr float xMin() const { return x; }
  constexpr float yMin() const { return y; }
  constexpr float xMax() const { return x + width; }
  constexpr float yMax() const { return y + height; }
  // Edge setters move one edge and keep the opposite one in place.
  constexpr void SetXMin(float v) {
    const float oldMax = xMax();
    x = v;
    width = oldMax - v;
  }
  constexpr void SetYMin(float v) {
    const float oldMax = yMax();
    y = v;
    height = oldMax - v;
  }
  constexpr void SetXMax(float v) { width = v - x; }
  constexpr void SetYMax(float v) { height = v - y; }

  constexpr Vector2 min() const { return {xMin(), yMin()}; }
  constexpr Vector2 max() const { return {xMax(), yMax()}; }
  constexpr Vector2 position() const { return {x, y}; }
  constexpr void SetPosition(Vector2 p) {
    x = p.x;
    y = p.y;
  }
  constexpr Vector2 size() const { return {width, height}; }
  constexpr void SetSize(Vector2 s) {
    width = s.x;
    height = s.y;
  }
  constexpr Vector2 center() const { return {x + width * 0.5f, y + height * 0.5f}; }
  // Moves the rect, keeping its size.
  constexpr void SetCenter(Vector2 c) {
    x = c.x - width * 0.5f;
    y = c.y - height * 0.5f;
  }

  // Min edges inclusive, max edges exclusive, so tiled rects never share a point.
  constexpr bool Contains(Vector2 p) const {
    return p.x >= xMin() && p.x < xMax() && p.y >= yMin() && p.y < yMax();
  }
  // Touching edges do not count as overlap.
  constexpr bool Overlaps(const Rect& o) const {
    return o.xMax() > xMin() && o.xMin() < xMax() && o.yMax() > yMin() && o.yMin() < yMax();
  }

  // (0, 0) is the min corner, (1, 1) the max corner; coordinates are clamped.
  static constexpr Vector2 NormalizedToPoint(const Rect& r, Vector2 normalized) {
    return {mathf::Lerp(r.xMin(), r.xMax(), normalized.x),
            mathf::Lerp(r.yMin(), r.yMax(), normalized.y)};
  }
  static constexpr Vector2 PointToNormalized(const Rect& r, Vector2 point) {
    return {mathf::InverseLerp(r.xMin(), r.xMax(), point.x),
            mathf::InverseLerp(r.yMin(), r.yMax(), point.y)};
  }

  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace engine

#endif  // ENGINE_MATH_RECT_H_
