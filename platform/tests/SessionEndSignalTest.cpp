// SIGTERM noted by its handler and handed to the event loop: each delivery
// once, a second catcher inactive, the signal's own course back afterwards.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QSignalSpy>
#include <csignal>

#include "SessionEndSignal.h"
#include "TestHelpers.h"

TEST(SessionEndSignal, EachSigtermReachesTheLoopOnceAndTheDefaultComesBack) {
  {
    TSessionEndSignal catcher;
    ASSERT_TRUE(catcher.Active());
    TSessionEndSignal second;
    EXPECT_FALSE(second.Active()) << "one catcher per process";
    QSignalSpy received(&catcher, &TSessionEndSignal::Received);
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    ASSERT_TRUE(received.wait(kExpectedWithinMs));
    ASSERT_EQ(received.count(), 1);
    EXPECT_EQ(received.first().first().toInt(), SIGTERM);
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    EXPECT_TRUE(received.wait(kExpectedWithinMs));
    EXPECT_EQ(received.count(), 2);
  }
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  // A new catcher after the first is gone works again.
  TSessionEndSignal again;
  EXPECT_TRUE(again.Active());
}
