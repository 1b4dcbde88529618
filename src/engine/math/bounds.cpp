#include "engine/math/bounds.h"

#include <cmath>
#include <utility>

namespace engine {

bool Bounds::IntersectRay(const Vector3& origin, const Vector3& direction, float& distance) const {
  const Vector3 dir = direction.normalized();
  if (dir == Vector3::zero()) return false;
  const Vector3 lo = min(), hi = max();
  float tEnter = -mathf::kInfinity;
  float tExit = mathf::kInfinity;
  for (int i = 0; i < 3; ++i) {
    if (std::fabs(dir[i]) < 1e-8f) {
      // Parallel to this slab: either always inside it or never.
      if (origin[i] < lo[i] || origin[i] > hi[i]) return false;
      continue;
    }
    const float inv = 1.0f / dir[i];
    float t0 = (lo[i] - origin[i]) * inv;
    float t1 = (hi[i] - origin[i]) * inv;
    if (t0 > t1) std::swap(t0, t1);
    tEnter = std::fmax(tEnter, t0);
    tExit = std::fmin(tExit, t1);
    if (tEnter > tExit) return false;
  }
  if (tExit < 0.0f) return false;
  distance = std::fmax(tEnter, 0.0f);
  return true;
}

}  // namespace engine
