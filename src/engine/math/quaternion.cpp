#include "engine/math/quaternion.h"

#include <cmath>

namespace engine {
namespace {

constexpr Quaternion Scaled(const Quaternion& q, float s) {
  return {q.x * s, q.y * s, q.z * s, q.w * s};
}

constexpr Quaternion Sum(const Quaternion& a, const Quaternion& b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
}

constexpr Quaternion Conjugate(const Quaternion& q) {
  return {-q.x, -q.y, -q.z, q.w};
}

// Unit quaternion for the rotation whose matrix has columns r, u, f (the images
// of +x, +y, +z). The basis must be orthonormal.
Quaternion FromBasis(const Vector3& r, const Vector3& u, const Vector3& f) {
  const float m00 = r.x, m10 = r.y, m20 = r.z;
  const float m01 = u.x, m11 = u.y, m21 = u.z;
  const float m02 = f.x, m12 = f.y, m22 = f.z;
  const float trace = m00 + m11 + m22;
  Quaternion q;
  // Pick the largest of w, x, y, z to divide by, for stability.
  if (trace > 0.0f) {
    const float s = std::sqrt(trace + 1.0f) * 2.0f;
    q = {(m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s, 0.25f * s};
  } else if (m00 > m11 && m00 > m22) {
    const float s = std::sqrt(1.0f + m00 - m11 - m22) * 2.0f;
    q = {0.25f * s, (m01 + m10) / s, (m02 + m20) / s, (m21 - m12) / s};
  } else if (m11 > m22) {
    const float s = std::sqrt(1.0f + m11 - m00 - m22) * 2.0f;
    q = {(m01 + m10) / s, 0.25f * s, (m12 + m21) / s, (m02 - m20) / s};
  } else {
    const float s = std::sqrt(1.0f + m22 - m00 - m11) * 2.0f;
    q = {(m02 + m20) / s, (m12 + m21) / s, 0.25f * s, (m10 - m01) / s};
  }
  return q.normalized();
}

float WrapDegrees360(double radians) {
  double deg = std::fmod(radians * (180.0 / 3.14159265358979323846), 360.0);
  if (deg < 0.0) deg += 360.0;
  const float f = static_cast<float>(deg);
  // A tiny negative angle rounds up to exactly 360 in float; also folds -0 to +0.
  return (f >= 360.0f || f == 0.0f) ? 0.0f : f;
}

}  // namespace

Quaternion Quaternion::AngleAxis(float degrees, const Vector3& axis) {
  const float len = axis.magnitude();
  if (len < mathf::kEpsilon) return identity();
  const float half = degrees * mathf::kDeg2Rad * 0.5f;
  const float s = std::sin(half) / len;
  return {axis.x * s, axis.y * s, axis.z * s, std::cos(half)};
}

Quaternion Quaternion::Euler(float xDegrees, float yDegrees, float zDegrees) {
  // Expanded AngleAxis(y, up) * AngleAxis(x, right) * AngleAxis(z, forward).
  const float hx = xDegrees * mathf::kDeg2Rad * 0.5f;
  const float hy = yDegrees * mathf::kDeg2Rad * 0.5f;
  const float hz = zDegrees * mathf::kDeg2Rad * 0.5f;
  const float sx = std::sin(hx), cx = std::cos(hx);
  const float sy = std::sin(hy), cy = std::cos(hy);
  const float sz = std::sin(hz), cz = std::cos(hz);
  return {cy * sx * cz + sy * cx * sz, sy * cx * cz - cy * sx * sz, cy * cx * sz - sy * sx * cz,
          cy * cx * cz + sy * sx * sz};
}

Vector3 Quaternion::eulerAngles() const {
  // Double precision keeps the decomposition clean close to the poles.
  double qx = x, qy = y, qz = z, qw = w;
  const double n = std::sqrt(qx * qx + qy * qy + qz * qz + qw * qw);
  if (n < 1e-12) return {};
  qx /= n;
  qy /= n;
  qz /= n;
  qw /= n;
  // Entries of R = Ry * Rx * Rz that the three angles are read from.
  const double m00 = 1.0 - 2.0 * (qy * qy + qz * qz);
  const double m02 = 2.0 * (qx * qz + qw * qy);
  const double m10 = 2.0 * (qx * qy + qw * qz);
  const double m11 = 1.0 - 2.0 * (qx * qx + qz * qz);
  const double m12 = 2.0 * (qy * qz - qw * qx);
  const double m20 = 2.0 * (qx * qz - qw * qy);
  const double m22 = 1.0 - 2.0 * (qx * qx + qy * qy);

  const double cosX = std::hypot(m10, m11);
  const double ex = std::atan2(-m12, cosX);
  double ey, ez;
  if (cosX > 1e-6) {
    ey = std::atan2(m02, m22);
    ez = std::atan2(m10, m11);
  } else {
    // Looking straight up or down: y and z turn about the same axis, so fold
    // everything into y.
    ey = std::atan2(-m20, m00);
    ez = 0.0;
  }
  return {WrapDegrees360(ex), WrapDegrees360(ey), WrapDegrees360(ez)};
}

void Quaternion::ToAngleAxis(float& degrees, Vector3& axis) const {
  const Quaternion q = normalized();
  const float s = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
  if (s < 1e-7f) {
    degrees = 0.0f;
    axis = Vector3::right();
    return;
  }
  degrees = 2.0f * std::atan2(s, q.w) * mathf::kRad2Deg;
  axis = Vector3{q.x / s, q.y / s, q.z / s};
}

Quaternion Quaternion::normalized() const {
  const float n = std::sqrt(Dot(*this, *this));
  if (n < mathf::kEpsilon) return identity();
  return Scaled(*this, 1.0f / n);
}

Quaternion Quaternion::Inverse(const Quaternion& q) {
  const float n = Dot(q, q);
  if (n < mathf::kEpsilon * mathf::kEpsilon) return identity();
  return Scaled(Conjugate(q), 1.0f / n);
}

float Quaternion::Angle(const Quaternion& a, const Quaternion& b) {
  const Quaternion r = Conjugate(a.normalized()) * b.normalized();
  const float s = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
  return 2.0f * std::atan2(s, std::fabs(r.w)) * mathf::kRad2Deg;
}

Quaternion Quaternion::LerpUnclamped(const Quaternion& a, const Quaternion& b, float t) {
  const Quaternion target = Dot(a, b) < 0.0f ? Scaled(b, -1.0f) : b;
  return Sum(Scaled(a, 1.0f - t), Scaled(target, t)).normalized();
}

Quaternion Quaternion::Lerp(const Quaternion& a, const Quaternion& b, float t) {
  return LerpUnclamped(a, b, mathf::Clamp01(t));
}

Quaternion Quaternion::SlerpUnclamped(const Quaternion& a, const Quaternion& b, float t) {
  float d = Dot(a, b);
  Quaternion target = b;
  if (d < 0.0f) {
    target = Scaled(b, -1.0f);
    d = -d;
  }
  // Nearly identical rotations: the sine weights lose precision, lerp is exact enough.
  if (d > 0.9995f) return LerpUnclamped(a, target, t);
  const float theta = std::acos(mathf::Clamp(d, -1.0f, 1.0f));
  const float s = std::sin(theta);
  const float wa = std::sin((1.0f - t) * theta) / s;
  const float wb = std::sin(t * theta) / s;
  return Sum(Scaled(a, wa), Scaled(target, wb)).normalized();
}

Quaternion Quaternion::Slerp(const Quaternion& a, const Quaternion& b, float t) {
  return SlerpUnclamped(a, b, mathf::Clamp01(t));
}

Quaternion Quaternion::LookRotation(const Vector3& forward, const Vector3& up) {
  const float fl = forward.magnitude();
  if (fl < mathf::kEpsilon) return identity();
  const Vector3 f = forward / fl;
  const Vector3 r = Vector3::Cross(up.normalized(), f);
  const float rl = r.magnitude();
  if (rl < mathf::kEpsilon) return FromToRotation(Vector3::forward(), f);
  const Vector3 right = r / rl;
  return FromBasis(right, Vector3::Cross(f, right), f);
}

Quaternion Quaternion::FromToRotation(const Vector3& from, const Vector3& to) {
  const float fl = from.magnitude();
  const float tl = to.magnitude();
  if (fl < mathf::kEpsilon || tl < mathf::kEpsilon) return identity();
  const Vector3 a = from / fl;
  const Vector3 b = to / tl;
  const float d = Vector3::Dot(a, b);
  if (d < -1.0f + 1e-6f) {
    // Opposite: any axis perpendicular to from does a half turn.
    Vector3 axis = Vector3::Cross(Vector3::right(), a);
    if (axis.sqrMagnitude() < 1e-6f) axis = Vector3::Cross(Vector3::up(), a);
    return AngleAxis(180.0f, axis);
  }
  // Half-way quaternion: (sin t * n, 1 + cos t) normalises to the half-angle form.
  const Vector3 c = Vector3::Cross(a, b);
  return Quaternion{c.x, c.y, c.z, 1.0f + d}.normalized();
}

Quaternion Quaternion::RotateTowards(const Quaternion& from, const Quaternion& to,
                                     float maxDegrees) {
  const float angle = Angle(from, to);
  if (angle == 0.0f) return to;
  return SlerpUnclamped(from, to, std::fmin(1.0f, maxDegrees / angle));
}

bool ApproxEqual(const Quaternion& a, const Quaternion& b, float eps) {
  const bool same = std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps &&
                    std::fabs(a.z - b.z) <= eps && std::fabs(a.w - b.w) <= eps;
  const bool negated = std::fabs(a.x + b.x) <= eps && std::fabs(a.y + b.y) <= eps &&
                       std::fabs(a.z + b.z) <= eps && std::fabs(a.w + b.w) <= eps;
  return same || negated;
}

}  // namespace engine
