#ifndef ENGINE_MATH_BOUNDS_H_
#define ENGINE_MATH_BOUNDS_H_

#include "engine/math/vector.h"

namespace engine {

// Axis-aligned box stored as centre and half-size.
struct Bounds {
  Vector3 center;
  Vector3 extents;

  constexpr Bounds() = default;
  constexpr Bounds(const Vector3& c, const Vector3& size) : center(c), extents(size * 0.5f) {}

  constexpr Vector3 size() const { return extents * 2.0f; }
  constexpr void SetSize(const Vector3& s) { extents = s * 0.5f; }
  constexpr Vector3 min() const { return center - extents; }
  constexpr Vector3 max() const { return center + extents; }
  constexpr void SetMinMax(const Vector3& lo, const Vector3& hi) {
    extents = (hi - lo) * 0.5f;
    center = lo + extents;
  }

  // Grows the box just enough to include p.
  constexpr void Encapsulate(const Vector3& p) {
    SetMinMax(Vector3::Min(min(), p), Vector3::Max(max(), p));
  }
  constexpr void Encapsulate(const Bounds& b) {
    SetMinMax(Vector3::Min(min(), b.min()), Vector3::Max(max(), b.max()));
  }
  // Adds amount to the size along every axis.
  constexpr void Expand(float amount) { extents += Vector3{amount, amount, amount} * 0.5f; }
  constexpr void Expand(const Vector3& amount) { extents += amount * 0.5f; }

  // Faces count as inside.
  constexpr bool Contains(const Vector3& p) const {
    const Vector3 lo = min(), hi = max();
    return p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y && p.z >= lo.z && p.z <= hi.z;
  }
  // Touching boxes intersect.
  constexpr bool Intersects(const Bounds& b) const {
    const Vector3 lo = min(), hi = max(), blo = b.min(), bhi = b.max();
    return lo.x <= bhi.x && hi.x >= blo.x && lo.y <= bhi.y && hi.y >= blo.y && lo.z <= bhi.z &&
           hi.z >= blo.z;
  }

  // Nearest point of the box to p; p itself when inside.
  constexpr Vector3 ClosestPoint(const Vector3& p) const {
    return Vector3::Min(Vector3::Max(p, min()), max());
  }
  // Squared distance from p to the box, 0 inside.
  constexpr float SqrDistance(const Vector3& p) const {
    return (ClosestPoint(p) - p).sqrMagnitude();
  }

  // Slab test against the ray origin + t * direction, t >= 0. On a hit,
  // distance is how far along the normalised direction the ray enters the box
  // (0 when the origin is inside). A zero direction never hits.
  bool IntersectRay(const Vector3& origin, const Vector3& direction, float& distance) const;

  friend constexpr bool operator==(const Bounds&, const Bounds&) = default;
};

}  // namespace engine

#endif  // ENGINE_MATH_BOUNDS_H_
