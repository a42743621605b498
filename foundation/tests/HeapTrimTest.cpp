#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>

#include "U_HeapTrim.h"

namespace {

// Runs the event loop for ms, or until done() holds when it is given.
void Wait(int ms, const std::function<bool()> &done = {}) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms && !(done && done())) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace

// A run of pokes closer together than the quiet period gives one release,
// after the last of them; a later poke gives another.
TEST(HeapTrimmer, ReleasesOnceAfterTheLastPokeOfABurst) {
  THeapTrimmer trimmer(400);
  QElapsedTimer sincePoke;
  for (int i = 0; i < 6; ++i) {
    trimmer.Poke();
    sincePoke.start();
    Wait(20);
  }
  if (sincePoke.elapsed() < 300) {
    EXPECT_EQ(trimmer.Releases(), 0);  // never quiet long enough yet
  }
  Wait(5000, [&] { return trimmer.Releases() > 0; });
  EXPECT_EQ(trimmer.Releases(), 1);
  Wait(600);
  EXPECT_EQ(trimmer.Releases(), 1);  // nothing more without a poke
  trimmer.Poke();
  Wait(5000, [&] { return trimmer.Releases() > 1; });
  EXPECT_EQ(trimmer.Releases(), 2);
}

TEST(HeapTrimmer, NoPokeNoRelease) {
  THeapTrimmer trimmer(10);
  Wait(100);
  EXPECT_EQ(trimmer.Releases(), 0);
}
