// Vector, matrix and rotation helpers against GLM and against a
// double-precision form of the rotation blend.

#include "U_Vrane_Types.h"

#define GLM_ENABLE_EXPERIMENTAL
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtx/matrix_transform_2d.hpp>

namespace {

// Our matrices are m[row][column] for row vectors; GLM's are column-major
// for column vectors, so the two agree element for element: m[i][j] is
// glm's M[i][j].
void ExpectSame(const TMatrixf &ours, const glm::mat4 &theirs, float tolerance = 1e-6f) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(ours.m[i][j], theirs[i][j], tolerance) << i << "," << j;
}

TEST(VraneMath, VectorHelpers) {
  // Every input and result here is exactly representable in binary, so the comparisons can be
  // exact instead of within a tolerance.
  const TVector3f a{1, 2, 3}, b{0.5f, -1, 4};
  EXPECT_EQ(Vector3fAdd(a, b), (TVector3f{1.5f, 1, 7}));
  EXPECT_EQ(Vector3fSub(a, b), (TVector3f{0.5f, 3, -1}));
  EXPECT_EQ(Vector3fScale(a, -2), (TVector3f{-2, -4, -6}));
}

TEST(VraneMath, MatricesAgainstGlm) {
  ExpectSame(MatrixfIdentity(), glm::mat4(1));
  // GLM keeps the offset in column 3, so by the rule above it must sit in our last row: m[3][0] is
  // 1.5, m[3][1] is -2 and m[3][2] is 3.
  ExpectSame(MatrixfTranslation(1.5f, -2, 3), glm::translate(glm::mat4(1), glm::vec3(1.5f, -2, 3)));
  ExpectSame(MatrixfScaling(2, 0.5f, -1), glm::scale(glm::mat4(1), glm::vec3(2, 0.5f, -1)));
  ExpectSame(MatrixfScaling2D(2, 0.5f), glm::scale(glm::mat4(1), glm::vec3(2, 0.5f, 1)));

  // Texture coordinates enter as (u, v, 1): the upper 3 x 3 is GLM's 2-D
  // translation; the last row is all ones.
  const TMatrixf tex = MatrixfTexTranslation(0.25f, 3);
  // GLM puts the offset in its third column, so m[2][0] is 0.25 and m[2][1] is 3, and the row
  // vector (u, v, 1) comes out as (u + 0.25, v + 3, 1).
  const glm::mat3 tex2d = glm::translate(glm::mat3(1), glm::vec2(0.25f, 3));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(tex.m[i][j], tex2d[i][j]) << i << "," << j;
  for (int j = 0; j < 4; ++j) EXPECT_EQ(tex.m[3][j], 1.0f);
  EXPECT_EQ(tex.m[0][3], 0.0f);

  // Most axes are not of unit length. glm::rotate normalises its axis, so ours has to as well: {0,
  // 0, 5} must give the same matrix as {0, 0, 1}, and {3, 4, 0} turns about (0.6, 0.8, 0).
  const struct {
    glm::vec3 axis;
    float angle;
  } rotations[] = {
      {{0, 0, 1}, 0.7f}, {{1, 0, 0}, -2.5f},  {{0, 1, 0}, 3.14159265f}, {{0, 0, 5}, 0.7f},
      {{3, 4, 0}, 1.1f}, {{-1, 2, -3}, 4.0f}, {{1e-3f, 0, 0}, 1},       {{100, 100, 100}, -1},
  };
  for (const auto &r : rotations) {
    // Packs the axis into one number to tell the cases apart in a failure: {3, 4, 0} shows as 43.
    SCOPED_TRACE(r.axis.x + 10 * r.axis.y + 100 * r.axis.z);
    ExpectSame(MatrixfRotationAxis(r.axis.x, r.axis.y, r.axis.z, r.angle),
               glm::rotate(glm::mat4(1), r.angle, r.axis), 2e-6f);
  }
  // The expected value is written as the identity because glm::rotate would normalise a zero
  // vector and give NaN.
  ExpectSame(MatrixfRotationAxis(0, 0, 0, 1.0f), glm::mat4(1));  // no axis: no turn
}

// --- The rotation blend -----------------------------------------------------

struct TRefQuat {
  double x, y, z, w;
};

// Uses half the angle and divides by the axis length, so the result has unit length: {0, 0, 2,
// 0.5} gives z = sin(0.25) and w = cos(0.25). A zero axis gives the identity whatever its angle.
TRefQuat RefQuat(const TRotationf &r) {
  const double axis = std::sqrt(double(r.x) * r.x + double(r.y) * r.y + double(r.z) * r.z);
  if (axis == 0) return {0, 0, 0, 1};
  const double s = std::sin(double(r.a) / 2) / axis, c = std::cos(double(r.a) / 2);
  return {r.x * s, r.y * s, r.z * s, c};
}

// The same blend in double precision, giving the quaternion.
TRefQuat RefSlerp(const TRotationf &r1, const TRotationf &r2, double t) {
  const TRefQuat a = RefQuat(r1), b = RefQuat(r2);
  // Rounding can push the dot product of two unit quaternions just past 1, where acos would return
  // NaN. A negative dot is kept, not flipped to the shorter way round, since the blend has to
  // follow the angles as written.
  const double dot = std::clamp(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w, -1.0, 1.0);
  const double theta = std::acos(dot);
  TRefQuat q;
  // The sine is near zero both for equal quaternions and for opposite ones, and the weights divide
  // by it, so both cases blend linearly instead.
  if (std::fabs(std::sin(theta)) > 1e-4) {
    const double k1 = std::sin(theta * (1 - t)) / std::sin(theta), k2 = std::sin(theta * t) / std::sin(theta);
    q = {a.x * k1 + b.x * k2, a.y * k1 + b.y * k2, a.z * k1 + b.z * k2, a.w * k1 + b.w * k2};
  } else {
    q = {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t};
  }
  const double len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  // Opposite quaternions cancel at t = 0.5, leaving no direction to normalise; the blend is then
  // defined as no turn.
  if (len < 1e-6) return {0, 0, 0, 1};
  return {q.x / len, q.y / len, q.z / len, q.w / len};
}

// Compares as rotation matrices, which do not care how an axis and angle
// spell a rotation.
void ExpectRotation(const TRotationf &got, const TRefQuat &q) {
  ASSERT_TRUE(std::isfinite(got.x) && std::isfinite(got.y) && std::isfinite(got.z) && std::isfinite(got.a));
  // GLM's constructor takes w first, unlike the member order of TRefQuat.
  const glm::dquat ref(q.w, q.x, q.y, q.z);
  const glm::dmat4 want = glm::mat4_cast(ref);
  const TMatrixf ours = MatrixfRotationAxis(got.x, got.y, got.z, got.a);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(ours.m[i][j], want[i][j], 1e-5) << i << "," << j;
}

TEST(VraneMath, SlerpAgainstDoubleReference) {
  const float pi = 3.14159265f;
  // Adding 2 * pi to an angle keeps the rotation but negates its quaternion, which makes the
  // opposite pairs. The near equal pair differs by half of 0.00001 in theta, well inside the
  // linear branch.
  const struct {
    const char *name;
    TRotationf r1, r2;
  } cases[] = {
      {"equal", {0, 0, 1, 0.8f}, {0, 0, 1, 0.8f}},
      {"equal, long axis", {0, 3, 4, 2.0f}, {0, 3, 4, 2.0f}},
      {"opposite quaternions", {0, 0, 1, 0}, {0, 0, 1, 2 * pi}},
      {"opposite, tilted", {1, 1, 0, pi / 2}, {1, 1, 0, pi / 2 + 2 * pi}},
      {"zero axis at pi", {0, 0, 0, pi}, {0, 1, 0, 1.0f}},
      {"both zero axes", {0, 0, 0, pi}, {0, 0, 0, 2.0f}},
      {"general", {1, 0, 0, 0.3f}, {0, 1, 1, 2.2f}},
      {"near equal", {0, 0, 1, 1.0f}, {0, 0, 1, 1.00001f}},
  };
  for (const auto &c : cases)
    for (float t : {0.0f, 0.5f, 1.0f}) {
      SCOPED_TRACE(std::string(c.name) + " t=" + std::to_string(t));
      const TRotationf got = RotationfSlerp(c.r1, c.r2, t);
      ExpectRotation(got, RefSlerp(c.r1, c.r2, t));
      // ExpectRotation cannot notice a zero axis, because MatrixfRotationAxis turns it into the
      // identity. The length is checked separately so that even a blend without any turn returns a
      // unit axis.
      const float axisLen = std::sqrt(got.x * got.x + got.y * got.y + got.z * got.z);
      EXPECT_NEAR(axisLen, 1.0f, 1e-5f);
    }
}

TEST(VraneMath, SlerpKeepsTheEnds) {
  // r1 has an axis of length 2, yet z is expected to be 1 below: the ends keep their rotation, not
  // the length of their axis.
  const TRotationf r1{0, 0, 2, 0.5f}, r2{1, 0, 0, 1.5f};
  const TRotationf at0 = RotationfSlerp(r1, r2, 0), at1 = RotationfSlerp(r1, r2, 1);
  EXPECT_NEAR(at0.z, 1, 1e-5f);
  EXPECT_NEAR(at0.a, 0.5f, 1e-5f);
  EXPECT_NEAR(at1.x, 1, 1e-5f);
  EXPECT_NEAR(at1.a, 1.5f, 1e-5f);
  for (float t : {0.0f, 0.3f, 0.5f, 1.0f}) {
    const TRotationf same = RotationfSlerp(r1, r1, t);
    EXPECT_NEAR(same.a, 0.5f, 1e-5f);
    EXPECT_NEAR(same.z, 1, 1e-5f);
  }
}

TEST(VraneMath, SlerpTurnsTheWayItWasWritten) {
  // 0 to 350 degrees about z: halfway is 175 degrees, not -5.
  const float deg = 3.14159265f / 180;
  const TRotationf half = RotationfSlerp({0, 0, 1, 0}, {0, 0, 1, 350 * deg}, 0.5f);
  // The product is the signed turn about z, so the check holds whether the result is spelled as
  // 175 degrees about +z or -175 about -z.
  EXPECT_NEAR(half.a * half.z, 175 * deg, 1e-4f);
}

}  // namespace
