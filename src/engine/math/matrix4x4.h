#ifndef ENGINE_MATH_MATRIX4X4_H_
#define ENGINE_MATH_MATRIX4X4_H_

#include <cassert>

#include "engine/math/lanes.h"
#include "engine/math/quaternion.h"
#include "engine/math/vector.h"

namespace engine {

// 4x4 float matrix acting on column vectors. Storage is column-major: element
// (row r, column c) lives at m[c * 4 + r]. Default-constructs to identity.
struct Matrix4x4 {
  float m[16] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f,
                 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};

  constexpr Matrix4x4() = default;
  constexpr Matrix4x4(const Vector4& c0, const Vector4& c1, const Vector4& c2, const Vector4& c3)
      : m{c0.x, c0.y, c0.z, c0.w, c1.x, c1.y, c1.z, c1.w,
          c2.x, c2.y, c2.z, c2.w, c3.x, c3.y, c3.z, c3.w} {}

  static constexpr Matrix4x4 identity() { return {}; }
  static constexpr Matrix4x4 zero() { return {Vector4{}, Vector4{}, Vector4{}, Vector4{}}; }

  constexpr float& operator()(int row, int col) {
    assert(row >= 0 && row < 4 && col >= 0 && col < 4);
    return m[col * 4 + row];
  }
  constexpr float operator()(int row, int col) const {
    assert(row >= 0 && row < 4 && col >= 0 && col < 4);
    return m[col * 4 + row];
  }
  // Raw access in storage order.
  constexpr float& operator[](int index) {
    assert(index >= 0 && index < 16);
    return m[index];
  }
  constexpr float operator[](int index) const {
    assert(index >= 0 && index < 16);
    return m[index];
  }

  constexpr Vector4 GetColumn(int c) const {
    return {(*this)(0, c), (*this)(1, c), (*this)(2, c), (*this)(3, c)};
  }
  constexpr Vector4 GetRow(int r) const {
    return {(*this)(r, 0), (*this)(r, 1), (*this)(r, 2), (*this)(r, 3)};
  }
  constexpr void SetColumn(int c, const Vector4& v) {
    for (int r = 0; r < 4; ++r) (*this)(r, c) = v[r];
  }
  constexpr void SetRow(int r, const Vector4& v) {
    for (int c = 0; c < 4; ++c) (*this)(r, c) = v[c];
  }

  // Full projective transform, dividing by the resulting w (unless it is 0).
  Vector3 MultiplyPoint(const Vector3& p) const;
  // Affine transform: ignores the bottom row.
  Vector3 MultiplyPoint3x4(const Vector3& p) const;
  // Upper 3x3 only: for directions.
  Vector3 MultiplyVector(const Vector3& v) const;

  // General inverse; a singular matrix gives zero().
  Matrix4x4 inverse() const;
  Matrix4x4 transpose() const;
  float determinant() const;

  Vector3 GetPosition() const { return {m[12], m[13], m[14]}; }
  // Rotation of the upper 3x3 with scale removed. Assumes no shear.
  Quaternion rotation() const;
  // Column lengths; x is negated when the basis is mirrored, so that
  // TRS(GetPosition(), rotation(), lossyScale()) rebuilds the matrix.
  Vector3 lossyScale() const;
  // Bottom row (0, 0, 0, 1), finite, non-degenerate orthogonal basis columns.
  bool ValidTRS() const;

  // T * R * S: scales, then rotates, then translates.
  static Matrix4x4 TRS(const Vector3& position, const Quaternion& rotation, const Vector3& scale);
  static Matrix4x4 Translate(const Vector3& v);
  static Matrix4x4 Rotate(const Quaternion& q);
  static Matrix4x4 Scale(const Vector3& v);
  // Places an object at from with its +z towards to and +y as close to up as possible.
  static Matrix4x4 LookAt(const Vector3& from, const Vector3& to, const Vector3& up);

  // Projections in the GL convention: view space looks down -z and clip depth
  // runs from -1 at near to +1 at far.
  static Matrix4x4 Perspective(float fovYDegrees, float aspect, float zNear, float zFar);
  static Matrix4x4 Ortho(float left, float right, float bottom, float top, float zNear, float zFar);

  friend Matrix4x4 operator*(const Matrix4x4& a, const Matrix4x4& b);
  friend Vector4 operator*(const Matrix4x4& a, const Vector4& v);
  friend constexpr bool operator==(const Matrix4x4&, const Matrix4x4&) = default;
};

// The products a frame runs many times over, inline so that callers' loops keep them in
// registers (the arithmetic, and so the results, are the same either way).
// Each element is the sum 0 + a(r, 0) b(0, c) + ... + a(r, 3) b(3, c), left to right; the
// lanes work out the four rows of a column together.
inline Matrix4x4 operator*(const Matrix4x4& a, const Matrix4x4& b) {
  const Lanes4 a0 = LoadLanes(&a.m[0]), a1 = LoadLanes(&a.m[4]);
  const Lanes4 a2 = LoadLanes(&a.m[8]), a3 = LoadLanes(&a.m[12]);
  Matrix4x4 r;
  for (int c = 0; c < 4; ++c) {
    const float* column = &b.m[c * 4];
    Lanes4 sum = SplatLanes(0.0f);
    sum += a0 * column[0];
    sum += a1 * column[1];
    sum += a2 * column[2];
    sum += a3 * column[3];
    StoreLanes(&r.m[c * 4], sum);
  }
  return r;
}
// Each element is a(r, 0) x + a(r, 1) y + a(r, 2) z + a(r, 3) w, left to right.
inline Vector4 operator*(const Matrix4x4& a, const Vector4& v) {
  const Lanes4 sum = LoadLanes(&a.m[0]) * v.x + LoadLanes(&a.m[4]) * v.y +
                     LoadLanes(&a.m[8]) * v.z + LoadLanes(&a.m[12]) * v.w;
  return {sum[0], sum[1], sum[2], sum[3]};
}
// Row `row` of m times the points (x, y, z, 1), four points in the lanes: in each lane
// the sums of MultiplyPoint3x4 (row < 3) or of operator* with w = 1, in their order.
inline Lanes4 RowTimesPoints(const Matrix4x4& m, int row, Lanes4 x, Lanes4 y, Lanes4 z) {
  return m(row, 0) * x + m(row, 1) * y + m(row, 2) * z + m(row, 3);
}
inline Vector3 Matrix4x4::MultiplyPoint(const Vector3& p) const {
  const Vector4 r = *this * Vector4(p, 1.0f);
  // An affine matrix gives w = 1, and x / 1 is x: the divisions are left out.
  if (r.w == 0.0f || r.w == 1.0f) return r.xyz();
  return r.xyz() / r.w;
}
inline Vector3 Matrix4x4::MultiplyPoint3x4(const Vector3& p) const {
  const Matrix4x4& a = *this;
  return {a(0, 0) * p.x + a(0, 1) * p.y + a(0, 2) * p.z + a(0, 3),
          a(1, 0) * p.x + a(1, 1) * p.y + a(1, 2) * p.z + a(1, 3),
          a(2, 0) * p.x + a(2, 1) * p.y + a(2, 2) * p.z + a(2, 3)};
}
inline Vector3 Matrix4x4::MultiplyVector(const Vector3& v) const {
  const Matrix4x4& a = *this;
  return {a(0, 0) * v.x + a(0, 1) * v.y + a(0, 2) * v.z,
          a(1, 0) * v.x + a(1, 1) * v.y + a(1, 2) * v.z,
          a(2, 0) * v.x + a(2, 1) * v.y + a(2, 2) * v.z};
}
// Rotate(q) is TRS with no move and unit scale: times 1 leaves every element as it was.
inline Matrix4x4 Matrix4x4::Rotate(const Quaternion& q) {
  return TRS(Vector3{}, q, Vector3::one());
}
inline Matrix4x4 Matrix4x4::TRS(const Vector3& position, const Quaternion& q,
                                const Vector3& scale) {
  const float n = Quaternion::Dot(q, q);
  // 2 / |q|^2 lets a slightly denormalised quaternion still give a rotation.
  const float s = n > 0.0f ? 2.0f / n : 0.0f;
  const float xx = q.x * q.x * s, yy = q.y * q.y * s, zz = q.z * q.z * s;
  const float xy = q.x * q.y * s, xz = q.x * q.z * s, yz = q.y * q.z * s;
  const float wx = q.w * q.x * s, wy = q.w * q.y * s, wz = q.w * q.z * s;
  // Whole columns at once: a matrix written element by element and then read a column at
  // a time makes the processor wait for each element's store.
  Matrix4x4 r;
  StoreLanes(&r.m[0],
             Lanes4{(1.0f - (yy + zz)) * scale.x, (xy + wz) * scale.x, (xz - wy) * scale.x, 0.0f});
  StoreLanes(&r.m[4],
             Lanes4{(xy - wz) * scale.y, (1.0f - (xx + zz)) * scale.y, (yz + wx) * scale.y, 0.0f});
  StoreLanes(&r.m[8],
             Lanes4{(xz + wy) * scale.z, (yz - wx) * scale.z, (1.0f - (xx + yy)) * scale.z, 0.0f});
  StoreLanes(&r.m[12], Lanes4{position.x, position.y, position.z, 1.0f});
  return r;
}

// Adapts a GL-convention projection to the device. With reversedZ, clip depth
// becomes 1 at near and 0 at far, and renderIntoTexture also flips y. Without
// reversedZ the matrix is returned unchanged.
Matrix4x4 GpuProjectionMatrix(const Matrix4x4& proj, bool renderIntoTexture, bool reversedZ);

// Elementwise absolute comparison.
bool ApproxEqual(const Matrix4x4& a, const Matrix4x4& b, float eps = 1e-4f);

}  // namespace engine

#endif  // ENGINE_MATH_MATRIX4X4_H_
