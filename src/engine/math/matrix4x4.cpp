#include "engine/math/matrix4x4.h"

#include <cmath>

namespace engine {
namespace {

// Determinant of the upper 3x3; its sign tells whether the basis is mirrored.
float Determinant3x3(const Matrix4x4& a) {
  return a(0, 0) * (a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1)) -
         a(0, 1) * (a(1, 0) * a(2, 2) - a(1, 2) * a(2, 0)) +
         a(0, 2) * (a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0));
}

// 2x2 minors of the top and bottom row pairs, shared by the determinant and the
// inverse (Laplace expansion along rows 0-1).
struct Minors {
  double s[6];
  double c[6];
  double det;
};

Minors ComputeMinors(const Matrix4x4& m) {
  auto a = [&m](int r, int c) { return static_cast<double>(m(r, c)); };
  Minors n;
  n.s[0] = a(0, 0) * a(1, 1) - a(1, 0) * a(0, 1);
  n.s[1] = a(0, 0) * a(1, 2) - a(1, 0) * a(0, 2);
  n.s[2] = a(0, 0) * a(1, 3) - a(1, 0) * a(0, 3);
  n.s[3] = a(0, 1) * a(1, 2) - a(1, 1) * a(0, 2);
  n.s[4] = a(0, 1) * a(1, 3) - a(1, 1) * a(0, 3);
  n.s[5] = a(0, 2) * a(1, 3) - a(1, 2) * a(0, 3);
  n.c[5] = a(2, 2) * a(3, 3) - a(3, 2) * a(2, 3);
  n.c[4] = a(2, 1) * a(3, 3) - a(3, 1) * a(2, 3);
  n.c[3] = a(2, 1) * a(3, 2) - a(3, 1) * a(2, 2);
  n.c[2] = a(2, 0) * a(3, 3) - a(3, 0) * a(2, 3);
  n.c[1] = a(2, 0) * a(3, 2) - a(3, 0) * a(2, 2);
  n.c[0] = a(2, 0) * a(3, 1) - a(3, 0) * a(2, 1);
  n.det = n.s[0] * n.c[5] - n.s[1] * n.c[4] + n.s[2] * n.c[3] + n.s[3] * n.c[2] - n.s[4] * n.c[1] +
          n.s[5] * n.c[0];
  return n;
}

}  // namespace

Matrix4x4 Matrix4x4::transpose() const {
  Matrix4x4 r;
  for (int row = 0; row < 4; ++row) {
    for (int c = 0; c < 4; ++c) r(row, c) = (*this)(c, row);
  }
  return r;
}

float Matrix4x4::determinant() const {
  return static_cast<float>(ComputeMinors(*this).det);
}

Matrix4x4 Matrix4x4::inverse() const {
  // Doubles keep the cofactors exact enough that ill-conditioned but valid
  // matrices (e.g. projections with a far plane) still invert cleanly.
  const Minors n = ComputeMinors(*this);
  if (n.det == 0.0 || !std::isfinite(n.det)) return zero();
  const double k = 1.0 / n.det;
  auto a = [this](int r, int c) { return static_cast<double>((*this)(r, c)); };
  const double* s = n.s;
  const double* c = n.c;
  const double v[4][4] = {
      {a(1, 1) * c[5] - a(1, 2) * c[4] + a(1, 3) * c[3],
       -a(0, 1) * c[5] + a(0, 2) * c[4] - a(0, 3) * c[3],
       a(3, 1) * s[5] - a(3, 2) * s[4] + a(3, 3) * s[3],
       -a(2, 1) * s[5] + a(2, 2) * s[4] - a(2, 3) * s[3]},
      {-a(1, 0) * c[5] + a(1, 2) * c[2] - a(1, 3) * c[1],
       a(0, 0) * c[5] - a(0, 2) * c[2] + a(0, 3) * c[1],
       -a(3, 0) * s[5] + a(3, 2) * s[2] - a(3, 3) * s[1],
       a(2, 0) * s[5] - a(2, 2) * s[2] + a(2, 3) * s[1]},
      {a(1, 0) * c[4] - a(1, 1) * c[2] + a(1, 3) * c[0],
       -a(0, 0) * c[4] + a(0, 1) * c[2] - a(0, 3) * c[0],
       a(3, 0) * s[4] - a(3, 1) * s[2] + a(3, 3) * s[0],
       -a(2, 0) * s[4] + a(2, 1) * s[2] - a(2, 3) * s[0]},
      {-a(1, 0) * c[3] + a(1, 1) * c[1] - a(1, 2) * c[0],
       a(0, 0) * c[3] - a(0, 1) * c[1] + a(0, 2) * c[0],
       -a(3, 0) * s[3] + a(3, 1) * s[1] - a(3, 2) * s[0],
       a(2, 0) * s[3] - a(2, 1) * s[1] + a(2, 2) * s[0]},
  };
  Matrix4x4 r;
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 4; ++col) r(row, col) = static_cast<float>(v[row][col] * k);
  }
  return r;
}

Quaternion Matrix4x4::rotation() const {
  // LookRotation re-orthonormalises, so a slightly skewed basis still yields a
  // unit quaternion. Using z and y leaves a mirrored x out of it.
  return Quaternion::LookRotation(GetColumn(2).xyz(), GetColumn(1).xyz());
}

Vector3 Matrix4x4::lossyScale() const {
  Vector3 s{GetColumn(0).xyz().magnitude(), GetColumn(1).xyz().magnitude(),
            GetColumn(2).xyz().magnitude()};
  if (Determinant3x3(*this) < 0.0f) s.x = -s.x;
  return s;
}

bool Matrix4x4::ValidTRS() const {
  for (float v : m) {
    if (!std::isfinite(v)) return false;
  }
  constexpr float kTol = 1e-5f;
  if (std::fabs(m[3]) > kTol || std::fabs(m[7]) > kTol || std::fabs(m[11]) > kTol ||
      std::fabs(m[15] - 1.0f) > kTol) {
    return false;
  }
  const Vector3 c[3] = {GetColumn(0).xyz(), GetColumn(1).xyz(), GetColumn(2).xyz()};
  float len[3];
  for (int i = 0; i < 3; ++i) {
    len[i] = c[i].magnitude();
    if (len[i] < mathf::kEpsilon) return false;
  }
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    if (std::fabs(Vector3::Dot(c[i], c[j])) > 1e-4f * len[i] * len[j]) return false;
  }
  return true;
}

Matrix4x4 Matrix4x4::Translate(const Vector3& v) {
  Matrix4x4 r;
  r.m[12] = v.x;
  r.m[13] = v.y;
  r.m[14] = v.z;
  return r;
}

Matrix4x4 Matrix4x4::Scale(const Vector3& v) {
  Matrix4x4 r;
  r(0, 0) = v.x;
  r(1, 1) = v.y;
  r(2, 2) = v.z;
  return r;
}

Matrix4x4 Matrix4x4::LookAt(const Vector3& from, const Vector3& to, const Vector3& up) {
  Matrix4x4 r = Rotate(Quaternion::LookRotation(to - from, up));
  r(0, 3) = from.x;
  r(1, 3) = from.y;
  r(2, 3) = from.z;
  return r;
}

Matrix4x4 Matrix4x4::Perspective(float fovYDegrees, float aspect, float zNear, float zFar) {
  const float f = 1.0f / std::tan(fovYDegrees * mathf::kDeg2Rad * 0.5f);
  const float depth = zNear - zFar;
  Matrix4x4 r = zero();
  r(0, 0) = f / aspect;
  r(1, 1) = f;
  r(2, 2) = (zFar + zNear) / depth;
  r(2, 3) = 2.0f * zFar * zNear / depth;
  r(3, 2) = -1.0f;
  return r;
}

Matrix4x4 Matrix4x4::Ortho(float left, float right, float bottom, float top, float zNear,
                           float zFar) {
  Matrix4x4 r;
  r(0, 0) = 2.0f / (right - left);
  r(1, 1) = 2.0f / (top - bottom);
  r(2, 2) = -2.0f / (zFar - zNear);
  r(0, 3) = -(right + left) / (right - left);
  r(1, 3) = -(top + bottom) / (top - bottom);
  r(2, 3) = -(zFar + zNear) / (zFar - zNear);
  return r;
}

Matrix4x4 GpuProjectionMatrix(const Matrix4x4& proj, bool renderIntoTexture, bool reversedZ) {
  if (!reversedZ) return proj;
  Matrix4x4 r = proj;
  // z' = (w - z) / 2 maps GL depth -1..1 onto 1..0.
  r.SetRow(2, (proj.GetRow(3) - proj.GetRow(2)) * 0.5f);
  // Render targets are addressed top-down on such devices.
  if (renderIntoTexture) r.SetRow(1, -proj.GetRow(1));
  return r;
}

bool ApproxEqual(const Matrix4x4& a, const Matrix4x4& b, float eps) {
  for (int i = 0; i < 16; ++i) {
    if (!(std::fabs(a.m[i] - b.m[i]) <= eps)) return false;
  }
  return true;
}

}  // namespace engine
