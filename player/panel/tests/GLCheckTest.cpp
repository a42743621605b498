// The OpenGL check's outcomes from what the system answers.
#include <gtest/gtest.h>

#include "U_Vrane_Check.h"

TEST(GLCheck, OutcomeFromVersionAndCoreContext) {
  const struct {
    const char *version;
    bool core;
    TVraneGLSupport want;
  } cases[] = {
      {"", true, TVraneGLSupport::NoOpenGL},
      {"2.1", true, TVraneGLSupport::TooOld},
      {"3.0", true, TVraneGLSupport::TooOld},
      {"3.2", true, TVraneGLSupport::TooOld},
      {"3.3", true, TVraneGLSupport::Ready},
      {"4.5", true, TVraneGLSupport::Ready},
      {"10.0", true, TVraneGLSupport::Ready},
      {"3.3", false, TVraneGLSupport::NoCoreContext},
      {"4.6", false, TVraneGLSupport::NoCoreContext},
  };
  for (const auto &c : cases) {
    int core_asked = 0;
    TVraneGLProbe probe;
    probe.Version = [&] { return QString::fromLatin1(c.version); };
    probe.CoreContext = [&] {
      ++core_asked;
      return c.core;
    };
    QString version;
    EXPECT_EQ(CheckOpenGL(probe, &version), c.want) << c.version << " core " << c.core;
    EXPECT_EQ(version, QString::fromLatin1(c.version));
    EXPECT_LE(core_asked, 1);
  }
}

TEST(GLCheck, DiagnosticLogStaysOffAndWritesNothing) {
  DebugLogAdd(QStringLiteral("GetAdapterDisplayMode : OK"));
  SetDebugLog(true);  // changes nothing: the log only ever goes off
  DebugLogAdd(QStringLiteral("second"));
  EXPECT_TRUE(DebugLogLines().isEmpty());
  EXPECT_TRUE(SaveDebugLog().isEmpty());
}

// The device's matrices are row-major for row vectors and go to the shader
// untransposed: GLSL then holds their transposes, as GLM builds them from
// the same sixteen floats. p × A × B must be B' * A' * p there.
#if __has_include(<glm/glm.hpp>)
#include <cmath>
#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "VraneGLDevice.h"

TEST(DeviceMatrices, ProductMatchesGlmInShaderOrder) {
  const TMatrixf a = MatrixfTranslation(0.5f, -2.0f, 3.0f);
  const TMatrixf b = MatrixfRotationAxis(0, 0, 1, 0.7f);
  const TMatrixf c = MatrixfScaling(2.0f, 0.25f, 1.0f);
  const TMatrixf abc = MatrixfProduct(MatrixfProduct(a, b), c);
  const glm::mat4 ga = glm::make_mat4(&a.m[0][0]), gb = glm::make_mat4(&b.m[0][0]),
                  gc = glm::make_mat4(&c.m[0][0]);
  const glm::mat4 want = gc * gb * ga;
  const glm::mat4 got = glm::make_mat4(&abc.m[0][0]);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(got[i][j], want[i][j], 1e-5f) << i << "," << j;

  // A point through the chain: translated, then turned, then scaled.
  const glm::vec4 p = want * glm::vec4(1, 0, 0, 1);
  const float x = 1.5f, y = -2.0f;
  EXPECT_NEAR(p.x, 2.0f * (x * std::cos(0.7f) - y * std::sin(0.7f)), 1e-5f);
  EXPECT_NEAR(p.y, 0.25f * (x * std::sin(0.7f) + y * std::cos(0.7f)), 1e-5f);
  EXPECT_NEAR(p.z, 3.0f, 1e-5f);
}
#endif
