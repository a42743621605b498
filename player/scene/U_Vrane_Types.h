#pragma once
// Value types of the scene (colour, vector, rotation, 4 x 4 matrix) and the
// small vector, rotation and matrix helpers the animated and transforming
// nodes use. Matrices are stored m[row][column] for row vectors (v' = v M),
// so a translation sits in row 3.

#include <cstdint>

// Colour with opacity, 0..255 each. Color is a spare slot of the window
// toolkit's colour value: always 0, never drawn, never compared.
struct TColor4b {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 0;
  uint32_t Color = 0;

  constexpr TColor4b() = default;
  constexpr TColor4b(uint8_t r_, uint8_t g_, uint8_t b_, uint8_t a_) : r(r_), g(g_), b(b_), a(a_) {}
  // 0xAARRGGBB, what the device takes.
  constexpr uint32_t ARGB() const {
    return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
  }
  friend constexpr bool operator==(const TColor4b &x, const TColor4b &y) {
    return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
  }
};

struct TVector3f {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  friend constexpr bool operator==(const TVector3f &, const TVector3f &) = default;
};

// Rotation by angle a (radians) about the axis (x, y, z).
struct TRotationf {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float a = 0.0f;
  friend constexpr bool operator==(const TRotationf &, const TRotationf &) = default;
};

struct TMatrixf {
  float m[4][4] = {};
};

TVector3f Vector3fAdd(const TVector3f &a, const TVector3f &b);
TVector3f Vector3fSub(const TVector3f &a, const TVector3f &b);
TVector3f Vector3fScale(const TVector3f &v, float s);

// The rotation between r1 (t = 0) and r2 (t = 1) along the great arc of
// their quaternions. No sign flip is made, so a turn written as 350 degrees
// still turns the long way, as its author wrote it. Axes are taken at unit
// length, as MatrixfRotationAxis takes them. Never answers NaN: the arc's
// cosine is clamped, a near-zero arc blends linearly, and a rotation about
// an axis of no length, or a blend that comes out with no length, counts as
// no rotation (axis (0, 0, 1), angle 0).
TRotationf RotationfSlerp(const TRotationf &r1, const TRotationf &r2, float t);

TMatrixf MatrixfIdentity();
TMatrixf MatrixfTranslation(float x, float y, float z);
TMatrixf MatrixfScaling(float x, float y, float z);
TMatrixf MatrixfScaling2D(float x, float y);
// Texture-coordinate translation: (u, v, 1) rows, offset in row 2.
TMatrixf MatrixfTexTranslation(float x, float y);
// Rotation about the axis (x, y, z), taken at unit length, by a radians; an
// axis of no length gives the identity.
TMatrixf MatrixfRotationAxis(float x, float y, float z, float a);
// a × b for row vectors: a point goes through a first, then b.
TMatrixf MatrixfProduct(const TMatrixf &a, const TMatrixf &b);
