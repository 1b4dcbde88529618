#ifndef ENGINE_MATH_QUATERNION_H_
#define ENGINE_MATH_QUATERNION_H_

#include "engine/math/vector.h"

namespace engine {

// Rotation quaternion (x, y, z imaginary, w real). Default-constructs to identity.
// q * v rotates v; a * b applies b first, then a. Positive angles follow the
// left-hand rule in the engine's left-handed world (90 degrees about up takes
// forward to right).
struct Quaternion {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float w = 1.0f;

  static constexpr Quaternion identity() { return {0.0f, 0.0f, 0.0f, 1.0f}; }

  // A zero axis gives identity; the axis need not be normalised.
  static Quaternion AngleAxis(float degrees, const Vector3& axis);
  // Degrees; applies z first, then x, then y.
  static Quaternion Euler(float xDegrees, float yDegrees, float zDegrees);
  static Quaternion Euler(const Vector3& degrees) { return Euler(degrees.x, degrees.y, degrees.z); }

  static Quaternion Inverse(const Quaternion& q);
  static constexpr float Dot(const Quaternion& a, const Quaternion& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  }
  // Smallest angle in degrees, [0, 180], that takes a to b.
  static float Angle(const Quaternion& a, const Quaternion& b);
  static Quaternion Normalize(const Quaternion& q) { return q.normalized(); }

  // Both interpolations take the shortest path and return unit quaternions.
  static Quaternion Lerp(const Quaternion& a, const Quaternion& b, float t);
  static Quaternion LerpUnclamped(const Quaternion& a, const Quaternion& b, float t);
  static Quaternion Slerp(const Quaternion& a, const Quaternion& b, float t);
  static Quaternion SlerpUnclamped(const Quaternion& a, const Quaternion& b, float t);

  // Rotation taking +z to forward with +y as close to up as possible. Zero
  // forward gives identity; forward parallel to up falls back to the minimal
  // rotation from +z.
  static Quaternion LookRotation(const Vector3& forward, const Vector3& up = Vector3::up());
  // Minimal rotation taking the direction of from to that of to.
  static Quaternion FromToRotation(const Vector3& from, const Vector3& to);
  // Steps from towards to by at most maxDegrees, without overshooting.
  static Quaternion RotateTowards(const Quaternion& from, const Quaternion& to, float maxDegrees);

  // Euler angles (degrees, each in [0, 360)) that Euler() turns back into this rotation.
  Vector3 eulerAngles() const;
  // Angle in [0, 360] and a unit axis; the axis is right for a null rotation.
  void ToAngleAxis(float& degrees, Vector3& axis) const;

  // Near-zero quaternions normalise to identity.
  Quaternion normalized() const;
  void Normalize() { *this = normalized(); }

  friend constexpr Quaternion operator*(const Quaternion& a, const Quaternion& b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
            a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
  }
  // Rotates v; assumes q is a unit quaternion.
  friend constexpr Vector3 operator*(const Quaternion& q, const Vector3& v) {
    const Vector3 u{q.x, q.y, q.z};
    const Vector3 t = 2.0f * Vector3::Cross(u, v);
    return v + q.w * t + Vector3::Cross(u, t);
  }
  friend constexpr bool operator==(const Quaternion&, const Quaternion&) = default;
};

// True when a and b are within eps componentwise, treating q and -q as the same rotation.
bool ApproxEqual(const Quaternion& a, const Quaternion& b, float eps = 1e-4f);

}  // namespace engine

#endif  // ENGINE_MATH_QUATERNION_H_
