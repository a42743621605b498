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
    // Zero calls are fine where the version settles the outcome; a second call is not.
    EXPECT_LE(core_asked, 1);
  }
}

TEST(GLCheck, DiagnosticLogStaysOffAndWritesNothing) {
  DebugLogAdd(QStringLiteral("GetAdapterDisplayMode : OK"));
  // Lines are added before and after this call, so both states are covered.
  SetDebugLog(true);  // changes nothing: the log only ever goes off
  DebugLogAdd(QStringLiteral("second"));
  EXPECT_TRUE(DebugLogLines().isEmpty());
  EXPECT_TRUE(SaveDebugLog().isEmpty());
}
