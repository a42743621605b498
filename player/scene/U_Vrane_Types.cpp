/*
 * Does the arithmetic for moving, scaling and turning scene nodes, and blends two rotations.
 * Blending turns both axis-and-angle values into unit quaternions, weights them along their arc
 * and converts the result back to a unit axis and an angle. The matrix builders and the product
 * share the row-vector layout, so their results can be chained without transposing. Nothing here
 * keeps state.
 */
#include "U_Vrane_Types.h"

#include <algorithm>
#include <cmath>

TVector3f Vector3fAdd(const TVector3f &a, const TVector3f &b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
TVector3f Vector3fSub(const TVector3f &a, const TVector3f &b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
TVector3f Vector3fScale(const TVector3f &v, float s) {
  return {v.x * s, v.y * s, v.z * s};
}

namespace {

struct TQuat {
  float x, y, z, w;
};

float Length(const TQuat &q) {
  return std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
}

// Unit quaternion of a rotation about the axis taken at unit length, as the
// matrix helper reads it; an axis of no length turns nothing.
TQuat ToQuat(const TRotationf &r) {
  const float axis = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
  // Written as a negated test so that NaN, which fails every comparison, also ends up as no
  // rotation.
  if (!(axis > 0) || !std::isfinite(axis)) return {0, 0, 0, 1};
  const float s = std::sin(r.a / 2) / axis, c = std::cos(r.a / 2);
  TQuat q{r.x * s, r.y * s, r.z * s, c};
  const float len = Length(q);
  if (!(len > 1e-12f) || !std::isfinite(len)) return {0, 0, 0, 1};
  return {q.x / len, q.y / len, q.z / len, q.w / len};
}

}  // namespace

TRotationf RotationfSlerp(const TRotationf &r1, const TRotationf &r2, float t) {
  const TQuat q1 = ToQuat(r1), q2 = ToQuat(r2);
  // Rounding can push the product of two unit quaternions slightly past 1, where acos would answer
  // NaN.
  const float dot = std::clamp(q1.x * q2.x + q1.y * q2.y + q1.z * q2.z + q1.w * q2.w, -1.0f, 1.0f);
  const float theta = std::acos(dot);
  const float sinTheta = std::sin(theta);
  TQuat q;
  if (std::fabs(sinTheta) > 1e-4f) {
    // From 0 to 90 degrees about z, theta is 45 degrees, as quaternions hold half angles. At t =
    // 0.5 both weights are about 0.541, giving z = 0.383 and w = 0.924, which reads back as 45
    // degrees.
    const float k1 = std::sin(theta * (1 - t)) / sinTheta, k2 = std::sin(theta * t) / sinTheta;
    q = {q1.x * k1 + q2.x * k2, q1.y * k1 + q2.y * k2, q1.z * k1 + q2.z * k2, q1.w * k1 + q2.w * k2};
  } else {
    // Equal or opposite: the arc is too short (or undefined) to divide by.
    q = {q1.x + (q2.x - q1.x) * t, q1.y + (q2.y - q1.y) * t, q1.z + (q2.z - q1.z) * t,
         q1.w + (q2.w - q1.w) * t};
  }
  const float len = Length(q);
  // Halfway between angle 0 and a full turn the two quaternions are opposite and cancel to almost
  // nothing, leaving no axis to recover.
  if (!(len > 1e-6f) || !std::isfinite(len)) return {0, 0, 1, 0};
  q = {q.x / len, q.y / len, q.z / len, q.w / len};
  const float h = std::acos(std::clamp(q.w, -1.0f, 1.0f));
  const float s = std::sin(h);
  TRotationf r;
  // Here the half angle is near 0 or pi, so the whole turn is near none or a full one. The axis
  // hardly matters, and dividing by s would only magnify rounding errors.
  if (std::fabs(s) < 0.0005f) {
    r = {q.x, q.y, 1, 0};
  } else {
    r = {q.x / s, q.y / s, q.z / s, 0};
  }
  r.a = 2 * h;
  const float axisLen = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
  if (axisLen != 0) {
    r.x /= axisLen;
    r.y /= axisLen;
    r.z /= axisLen;
  }
  return r;
}

TMatrixf MatrixfIdentity() {
  TMatrixf r;
  r.m[0][0] = r.m[1][1] = r.m[2][2] = r.m[3][3] = 1;
  return r;
}

TMatrixf MatrixfTranslation(float x, float y, float z) {
  TMatrixf r = MatrixfIdentity();
  r.m[3][0] = x;
  r.m[3][1] = y;
  r.m[3][2] = z;
  return r;
}

TMatrixf MatrixfScaling(float x, float y, float z) {
  TMatrixf r;
  r.m[0][0] = x;
  r.m[1][1] = y;
  r.m[2][2] = z;
  r.m[3][3] = 1;
  return r;
}

// A z factor of 1 preserves the third component, which MatrixfTexTranslation needs to carry its
// shift.
TMatrixf MatrixfScaling2D(float x, float y) {
  return MatrixfScaling(x, y, 1);
}

// The third component, 1, picks up row 2 once: u = 0.25 with x = 0.5 gives 0.75. An offset in row
// 3 alone would not reach a (u, v, 1) row.
TMatrixf MatrixfTexTranslation(float x, float y) {
  TMatrixf r;
  r.m[0][0] = r.m[1][1] = r.m[2][2] = 1;
  r.m[2][0] = x;
  r.m[2][1] = y;
  r.m[3][0] = r.m[3][1] = r.m[3][2] = r.m[3][3] = 1;
  return r;
}

TMatrixf MatrixfRotationAxis(float x, float y, float z, float a) {
  // A unit axis keeps the matrix a rotation: an axis of another length would
  // scale and shear the picture. An axis of no length turns nothing.
  const float len = std::sqrt(x * x + y * y + z * z);
  if (!(len > 0) || !std::isfinite(len)) return MatrixfIdentity();
  x /= len;
  y /= len;
  z /= len;
  // A positive angle about z turns x towards y: at 90 degrees row 0 is (0, 1, 0).
  const float c = std::cos(a), s = std::sin(a), t = 1 - c;
  TMatrixf r;
  r.m[0][0] = c + t * x * x;
  r.m[0][1] = t * x * y + s * z;
  r.m[0][2] = t * x * z - s * y;
  r.m[1][0] = t * x * y - s * z;
  r.m[1][1] = c + t * y * y;
  r.m[1][2] = t * y * z + s * x;
  r.m[2][0] = t * x * z + s * y;
  r.m[2][1] = t * y * z - s * x;
  r.m[2][2] = c + t * z * z;
  r.m[3][3] = 1;
  return r;
}

TMatrixf MatrixfProduct(const TMatrixf &a, const TMatrixf &b) {
  // Summing into a separate result lets a caller assign the product back to one of its own
  // factors.
  TMatrixf r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += a.m[i][k] * b.m[k][j];
      r.m[i][j] = sum;
    }
  return r;
}
