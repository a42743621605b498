/*
 * Checks named streams attached to a file: writing, reading, listing and removing them, and the
 * error code a failure reports. The first test's steps depend on their order: the list expects
 * just the two streams written before it, and the first removal is what makes the later read and
 * the second removal end in NotFound.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "FileStreams.h"

TEST(FileStreams, RoundTripListAndRemove) {
  QTemporaryDir dir;
  // The space and the non-ASCII letter put the encoding of the path to the test too.
  const QString file = dir.filePath(QStringLiteral("photo ü.jpg"));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("x");
  f.close();

  const QByteArray body = "<ZELMetaData Interest=\"3\"/>\0tail";
  TStreamStatus st;
  ASSERT_TRUE(WriteFileStream(file, QStringLiteral("ZELMetaData"), body, &st)) << st.Message.toStdString();
  // An empty body still makes a stream: it reads back as present with size 0 and appears in the
  // list.
  ASSERT_TRUE(WriteFileStream(file, QStringLiteral("Other"), QByteArray(), &st));

  auto read = ReadFileStream(file, QStringLiteral("ZELMetaData"), &st);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, body);
  EXPECT_EQ(ReadFileStream(file, QStringLiteral("Other"))->size(), 0);

  QStringList names = ListFileStreams(file, &st);
  // Sorted first, so the test does not depend on the order in which streams are listed.
  names.sort();
  EXPECT_EQ(names, (QStringList{QStringLiteral("Other"), QStringLiteral("ZELMetaData")}));

  // A large stream is read whole (the size is asked first).
  const QByteArray big(3000, 'z');
  ASSERT_TRUE(WriteFileStream(file, QStringLiteral("Big"), big));
  EXPECT_EQ(ReadFileStream(file, QStringLiteral("Big")).value_or(QByteArray()), big);

  ASSERT_TRUE(RemoveFileStream(file, QStringLiteral("ZELMetaData"), &st));
  EXPECT_FALSE(ReadFileStream(file, QStringLiteral("ZELMetaData"), &st).has_value());
  EXPECT_EQ(st.Error, EStreamError::NotFound);
  EXPECT_FALSE(RemoveFileStream(file, QStringLiteral("ZELMetaData"), &st));
  EXPECT_EQ(st.Error, EStreamError::NotFound);
}

TEST(FileStreams, ClearFailures) {
  TStreamStatus st;
  EXPECT_FALSE(ReadFileStream(QStringLiteral("/nonexistent/file"), QStringLiteral("ZEL"), &st));
  EXPECT_EQ(st.Error, EStreamError::NoFile);
  EXPECT_FALSE(WriteFileStream(QStringLiteral("/nonexistent/file"), QStringLiteral("ZEL"), "x", &st));
  EXPECT_EQ(st.Error, EStreamError::NoFile);

  // procfs has no user attributes.
  EXPECT_FALSE(WriteFileStream(QStringLiteral("/proc/self/comm"), QStringLiteral("ZEL"), "x", &st));
  EXPECT_EQ(st.Error, EStreamError::NotSupported) << st.Message.toStdString();
  EXPECT_FALSE(st.Message.isEmpty());
  // Reading must fail here too, but the test leaves open with which error.
  EXPECT_FALSE(ReadFileStream(QStringLiteral("/proc/self/comm"), QStringLiteral("ZEL"), &st));
  EXPECT_NE(st.Error, EStreamError::None);
}
