/*
 * Checks how TCmdLine cuts arguments into items marked as switch or value, and how
 * LogicalCompareText and TLogicalLess order names. The ordering tests use handwritten ascending
 * lists and random names, the latter through ExpectStrictWeakOrder, which runs once on the test's
 * thread and once on a worker thread under a German locale. Two tests change state of the whole
 * process, the current folder and the default locale, and put it back once the code under test has
 * read it.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <algorithm>
#include <random>
#include <thread>

#include "U_CommandLine.h"
#include "U_LogicalSort.h"

TEST(CmdLine, SplitsSwitchesAndKeepsValuesVerbatim) {
  struct Case {
    QStringList arguments;
    QStringList items;
    QString switches;  // one letter per item: s switch, v value
  };
  // Both leading dashes and a "name=value" form can make a switch: "--offset=-5" gives the switch
  // "offset" and the value "-5". A dash before a digit starts no switch, a bare "--" turns what
  // follows into values, and blank arguments vanish while the empty value of "--title=" is kept.
  const Case cases[] = {
      {{"-co", "file.jpg"}, {"co", "file.jpg"}, "sv"},
      {{"--co", "/photos/file.jpg"}, {"co", "/photos/file.jpg"}, "sv"},
      {{"-Format=1080p"}, {"Format", "1080p"}, "sv"},
      {{"--loop", "true"}, {"loop", "true"}, "sv"},
      {{"--offset=-5", "-offset", "-5"}, {"offset", "-5", "offset", "-5"}, "svsv"},
      {{"--title="}, {"title", ""}, "sv"},
      {{"/photos/a=b.jpg", "/co"}, {"/photos/a=b.jpg", "/co"}, "vv"},
      {{"/photos/summer 2024", "FullScreen=true"}, {"/photos/summer 2024", "FullScreen", "true"}, "vsv"},
      {{"x=-5"}, {"x", "-5"}, "sv"},
      {{"==a", "=", "-", "--5"}, {"==a", "=", "-", "--5"}, "vvvv"},
      {{"", "  ", " a "}, {" a "}, "v"},
      {{"-a", "--", "-b", "c=d"}, {"a", "-b", "c=d"}, "svv"},
      {{"C:\\x", "a:b"}, {"C:\\x", "a:b"}, "vv"},
      {{"--ratio = 2"}, {"ratio", " 2"}, "sv"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.arguments.join(' ').toStdString());
    const TCmdLine cmd(k.arguments);
    EXPECT_EQ(cmd.Items(), k.items);
    // Must stop here on a mismatch, because the loop below indexes switches by cmd.Count().
    ASSERT_EQ(cmd.Count(), k.switches.size());
    for (int i = 0; i < cmd.Count(); ++i) EXPECT_EQ(cmd.IsSwitch(i), k.switches[i] == 's') << i;
  }
}

TEST(CmdLine, AFileNamedLikeASettingStaysAValue) {
  QTemporaryDir dir;
  const QString saved = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir.path()));
  QFile file("a=b.jpg");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  // Parsed while the temporary folder is current, since the relative name "a=b.jpg" exists only
  // there; "c=d.jpg" names no file and is split.
  const TCmdLine cmd({"a=b.jpg", "c=d.jpg"});
  QDir::setCurrent(saved);
  EXPECT_EQ(cmd.Items(), (QStringList{"a=b.jpg", "c", "d.jpg"}));
}

TEST(CmdLine, FindsSwitchesByNameInAnyCase) {
  const TCmdLine cmd({"-co", "co", "--Format=1080p", "--FullScreen", "-last"});
  EXPECT_TRUE(cmd.FindSwitch("co"));
  EXPECT_TRUE(cmd.FindSwitch("CO"));
  EXPECT_EQ(cmd.FindSwitchIndex("co"), 0);
  EXPECT_EQ(cmd.GetSwitchParam("format"), "1080p");
  // The parameter is simply the next item, even when that is a switch itself; "-last" ends the
  // list, so its parameter is empty, just as for an absent switch.
  EXPECT_EQ(cmd.GetSwitchParam("fullscreen"), "last");
  EXPECT_EQ(cmd.GetSwitchParam("last"), "");
  EXPECT_EQ(cmd.GetSwitchParam("missing"), "");
  EXPECT_FALSE(cmd.FindSwitch("1080p"));
  EXPECT_FALSE(cmd.FindSwitch("-co"));

  // A value spelled like a switch name is not the switch.
  const TCmdLine file({"co"});
  EXPECT_FALSE(file.FindSwitch("co"));
}

TEST(CmdLine, ReadsTheProcessArguments) {
  const TCmdLine cmd;
  const QStringList arguments = QCoreApplication::arguments().mid(1);
  EXPECT_EQ(cmd.Items(), TCmdLine(arguments).Items());
}

TEST(LogicalCompare, NumbersByValueLettersWithoutCase) {
  // Strictly ascending, so comparing neighbours is enough. Leading zeros do not count at first:
  // "img10a" and "img010b" tie on 10 and the letter decides. The last number is too large for a
  // 64-bit integer.
  const QStringList ordered = {"a",
                               "img1",
                               "IMG2",
                               "img02b",
                               "img10",
                               "img10a",
                               "img010b",
                               "Img100",
                               "img100",
                               "img1000",
                               "photo 9",
                               "photo 10",
                               "photo 10b",
                               "x99999999999999999999",
                               "x100000000000000000000"};
  for (qsizetype i = 0; i + 1 < ordered.size(); ++i) {
    EXPECT_LT(LogicalCompareText(ordered[i], ordered[i + 1]), 0) << ordered[i].toStdString();
    EXPECT_GT(LogicalCompareText(ordered[i + 1], ordered[i]), 0) << ordered[i].toStdString();
  }
  EXPECT_EQ(LogicalCompareText("img2", "img2"), 0);
  EXPECT_EQ(LogicalCompareText("", ""), 0);
  EXPECT_LT(LogicalCompareText("", "a"), 0);
  // Equal in natural order, still never 0 for different texts.
  EXPECT_NE(LogicalCompareText("IMG1", "img1"), 0);
  EXPECT_NE(LogicalCompareText("a01", "a1"), 0);
  EXPECT_EQ(LogicalCompareText("IMG1", "img1"), -LogicalCompareText("img1", "IMG1"));
}

namespace {

// Checks LogicalCompareText for antisymmetry, transitivity and a sort
// result that does not depend on the starting order, over random names.
void ExpectStrictWeakOrder(uint32_t seed) {
  std::mt19937 random(seed);
  const QString alphabet = "aAbB0123456789 _-.\u00e9\u00c9z\u0663";
  QStringList names;
  for (int i = 0; i < 300; ++i) {
    QString name;
    // Lengths run from 0 to 7, so empty and repeated names turn up as well.
    const int length = int(random() % 8);
    for (int j = 0; j < length; ++j) name += alphabet[qsizetype(random() % alphabet.size())];
    names << name;
  }
  for (const QString &a : names) {
    ASSERT_EQ(LogicalCompareText(a, a), 0);
    for (const QString &b : names) {
      const int ab = LogicalCompareText(a, b);
      ASSERT_EQ(ab, -LogicalCompareText(b, a)) << a.toStdString() << " / " << b.toStdString();
      // Only identical texts may compare as 0; the final comparison of the two sorted lists relies
      // on this.
      ASSERT_EQ(ab == 0, a == b);
    }
  }
  for (int n = 0; n < 20000; ++n) {
    const QString &a = names[random() % names.size()], &b = names[random() % names.size()],
                  &c = names[random() % names.size()];
    if (LogicalCompareText(a, b) < 0 && LogicalCompareText(b, c) < 0) {
      ASSERT_LT(LogicalCompareText(a, c), 0)
          << a.toStdString() << " " << b.toStdString() << " " << c.toStdString();
    }
  }
  QStringList first = names, second = names;
  std::shuffle(second.begin(), second.end(), random);
  std::sort(first.begin(), first.end(), TLogicalLess());
  std::sort(second.begin(), second.end(), TLogicalLess());
  // std::sort is not stable, but names that tie are identical, so both starting orders must give
  // the same list.
  EXPECT_EQ(first, second);
}

}  // namespace

TEST(LogicalCompare, IsAStrictWeakOrderOverRandomNames) {
  ExpectStrictWeakOrder(20240607);
}

TEST(LogicalCompare, FollowsTheUsersLanguage) {
  const QLocale saved;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  // Each thread reads the language when it first compares.
  std::thread worker([] {
    // By code point "Ä" would come after "z"; here it sorts with "a", and 2 still precedes 10
    // although the case differs.
    const QStringList ordered = {"apfel", "\u00c4pfel2", "\u00e4pfel10", "Birne", "zebra"};
    for (qsizetype i = 0; i + 1 < ordered.size(); ++i) {
      EXPECT_LT(LogicalCompareText(ordered[i], ordered[i + 1]), 0) << ordered[i].toStdString();
    }
    ExpectStrictWeakOrder(7);
  });
  // Joined before the locale is restored, so the worker compares under German throughout.
  worker.join();
  QLocale::setDefault(saved);
}
