/*
 * Pins down the texts one log record produces, with no log object or file taking part. A helper
 * builds records by hand with a fixed time, so the expected strings can be spelled out byte for
 * byte. The tests go from the kind names and kind masks to the tab-separated line, its UTF-8 form
 * with CR LF, and templates with placeholders. The escaping of control characters is checked along
 * three of those paths, since the plain, rendered and formatted lines must agree.
 */
#include <gtest/gtest.h>

#include <QLocale>

#include "U_LogBase.h"

namespace {

// An empty translation falls back to the English text, so this helper cannot build a record whose
// translation is really empty. The single-digit month, day, hour, minute and second make missing
// zero padding visible.
TLogRecord Record(TLog_Kind kind, const QString &english, const QString &translated = QString()) {
  TLogRecord rec;
  rec.Kind = kind;
  rec.Unlocalised = english;
  rec.localised = translated.isEmpty() ? english : translated;
  rec.When = QDateTime(QDate(2012, 3, 4), QTime(5, 6, 7));
  return rec;
}

}  // namespace

TEST(LogKinds, DisplayNamesAreTwelveCharactersInOrdinalOrder) {
  // The blanks are part of the names: they pad the kind column to 12 characters, and the lookup by
  // name further down needs them too.
  const char *expected[] = {"----        ", "Verbose     ", "Info        ", "Important   ", "Hint        ",
                            "Warning     ", "Error       ", "Critical    ", "DEBUG LVL 1 ", "DEBUG LVL 2 ",
                            "DEBUG LVL 3 ", "DEBUG LVL 4 ", "DEBUG LVL 5 "};
  ASSERT_EQ(LOG_KIND_COUNT, 13);
  for (int k = 0; k < LOG_KIND_COUNT; ++k) {
    EXPECT_EQ(KindDisplayName(TLog_Kind(k)), QLatin1String(expected[k])) << k;
    EXPECT_EQ(KindDisplayName(TLog_Kind(k)).size(), 12);
  }
  // 13 is one past the last kind, so the lookup has to answer with an empty string here.
  EXPECT_TRUE(KindDisplayName(TLog_Kind(13)).isEmpty());
}

TEST(LogKinds, MasksCoverTheDocumentedKinds) {
  for (int k = 0; k < LOG_KIND_COUNT; ++k) {
    EXPECT_EQ(KindIn(TLog_Kind(k), LOG_KINDS_STANDARD), k <= LK_CRITICAL) << k;
    EXPECT_EQ(KindIn(TLog_Kind(k), LOG_KINDS_ALL_BUT_DBG5), k != LK_DBG_5) << k;
  }
}

TEST(LogRecord, LineIsStampTabKindTabText) {
  const TLogRecord rec = Record(LK_WARNING, QStringLiteral("Disk full"), QStringLiteral("Disque plein"));
  EXPECT_EQ(rec.GetLine(false), QStringLiteral("2012-03-04 05:06:07\tWarning     \tDisk full"));
  EXPECT_EQ(rec.GetLine(true), QStringLiteral("2012-03-04 05:06:07\tWarning     \tDisque plein"));
  // The hour runs 00 to 23.
  TLogRecord evening = rec;
  evening.When.setTime(QTime(23, 59, 0));
  EXPECT_TRUE(evening.GetLine(false).startsWith(QStringLiteral("2012-03-04 23:59:00\t")));
}

TEST(LogRecord, RenderedLinesAreUtf8WithCrLf) {
  TLogRecord rec = Record(LK_INFO, QStringLiteral("Caf\u00e9"), QStringLiteral("Kaffee"));
  // The flags ask for English, then translated; the bytes land in LineUtf8[0] and LineUtf8[1].
  // Only the first is asked for, so the second stays empty and LineBytes(true) has to make it.
  rec.RenderLines(true, false);
  EXPECT_EQ(rec.LineUtf8[0], QByteArray("2012-03-04 05:06:07\tInfo        \tCaf\xC3\xA9\r\n"));
  EXPECT_TRUE(rec.LineUtf8[1].isEmpty());
  // Not rendered beforehand: made on demand, the same way.
  EXPECT_EQ(rec.LineBytes(true), QByteArray("2012-03-04 05:06:07\tInfo        \tKaffee\r\n"));
}

// A name or a path in a record's text (a second start's argument, a file the
// worker moved) may hold line breaks and other control characters: the
// record still writes one line, its controls spelled out, and other text,
// backslashes included, is left as it is.
TEST(LogRecord, ATextWithControlCharactersStaysOneLine) {
  const struct {
    const char *What;
    QString Text, Written;
  } cases[] = {
      {"plain", QStringLiteral("/photos/a.jpg"), QStringLiteral("/photos/a.jpg")},
      {"a forged line", QStringLiteral("/p/x\n2012-03-04 05:06:07\tError       \t[fake] injected line"),
       QStringLiteral("/p/x\\n2012-03-04 05:06:07\\tError       \\t[fake] injected line")},
      {"carriage return", QStringLiteral("a\r\nb"), QStringLiteral("a\\r\\nb")},
      {"escape and bell", QStringLiteral("\x1B[31mred\x07"), QStringLiteral("\\x1B[31mred\\x07")},
      {"DEL and a C1 line break", QStringLiteral("a\x7F\u0085b"), QStringLiteral("a\\x7F\\x85b")},
      {"Unicode line and paragraph separators", QStringLiteral("a\u2028b\u2029c"),
       QStringLiteral("a\\u2028b\\u2029c")},
      {"backslashes and non-Latin text", QStringLiteral("C:\\n\u00e9\u65e5"),
       QStringLiteral("C:\\n\u00e9\u65e5")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(OneLineText(c.Text), c.Written);
    TLogRecord rec = Record(LK_INFO, c.Text);
    EXPECT_EQ(rec.GetLine(false), QStringLiteral("2012-03-04 05:06:07\tInfo        \t") + c.Written);
    rec.RenderLines(true, true);
    for (const QByteArray &line : rec.LineUtf8) {
      // The one CR and one LF allowed are those of the line's own ending.
      EXPECT_EQ(line.count('\n'), 1);
      EXPECT_TRUE(line.endsWith("\r\n"));
      EXPECT_EQ(line.count('\r'), 1);
    }
    EXPECT_EQ(rec.GetFormatedLine(QStringLiteral("{engtext}|{loctext}")), c.Written + u'|' + c.Written);
  }
}

// The cases share one record and depend on their order. An unknown name leaves the kind as it was,
// so the first two still see LK_INFO, and the empty name at the end keeps the LK_DBG_5 set just
// before it.
TEST(LogRecord, KindAsTextNeedsTheExactPaddedName) {
  TLogRecord rec = Record(LK_INFO, QStringLiteral("x"));
  struct Case {
    const char *text;
    TLog_Kind expected;
  } cases[] = {
      {"Error", LK_INFO},          // without its padding
      {"error       ", LK_INFO},   // case matters
      {"Error       ", LK_ERROR},  // exact
      {"DEBUG LVL 5 ", LK_DBG_5}, {"", LK_DBG_5},
  };
  for (const Case &c : cases) {
    rec.SetKind_AsText(QString::fromLatin1(c.text));
    EXPECT_EQ(rec.Kind, c.expected) << c.text;
  }
  EXPECT_EQ(rec.Kind_AsText(), QStringLiteral("DEBUG LVL 5 "));
}

TEST(LogRecord, FormattedLineReplacesEveryPlaceholder) {
  // Set before the QLocale below is built, since a default-constructed one takes the default of
  // that moment.
  QLocale::setDefault(QLocale::c());
  TLogRecord rec = Record(LK_ERROR, QStringLiteral("Disk full"), QStringLiteral("Disque plein"));
  rec.Id = 7;
  rec.Ticks = 123456789;
  const QLocale locale;
  const QString date = locale.toString(rec.When.date(), QLocale::ShortFormat);
  const QString time = locale.toString(rec.When.time(), QLocale::LongFormat);
  struct Case {
    QString fmt, expected;
  } cases[] = {
      {"no placeholders here", "no placeholders here"},
      {"{id}{id}", "77"},
      {"[{kind}] {engtext} / {loctext}", "[Error       ] Disk full / Disque plein"},
      {"{tick}", "123456789"},
      {"{date}|{time}", date + "|" + time},
      {"{datetime}", date + " " + time},
      {"{unknown} {id", "{unknown} {id"},
      {"{{id}}", "{7}"},
  };
  // Unknown names and an unclosed brace stay as typed. In {{id}} only the inner {id} is replaced,
  // so the outer braces remain: {7}.
  for (const Case &c : cases) EXPECT_EQ(rec.GetFormatedLine(c.fmt), c.expected) << c.fmt.toStdString();
  // A record text that holds a placeholder itself is not expanded again.
  rec.Unlocalised = QStringLiteral("literal {id}");
  // The template is the only text searched for placeholders; what was put in is left alone.
  EXPECT_EQ(rec.GetFormatedLine(QStringLiteral("{engtext}")), QStringLiteral("literal {id}"));
  // The default locale is shared by the whole process, so it is put back for the tests that
  // follow.
  QLocale::setDefault(QLocale::system());
}
