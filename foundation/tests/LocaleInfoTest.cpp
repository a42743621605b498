// Languages of locale files: LCIDs through QLocale, code pages, the ISO 639
// table and the date texts of the files.
#include <gtest/gtest.h>

#include <QSet>

#include "U_Iso639.h"
#include "U_Localiser.h"

// Checks the tables and conversions that locale files rest on, mostly by running lists of cases
// through free functions. LCIDs are turned into names and code pages, and locales into LCIDs; the
// language table is walked row by row for order and uniqueness, then sampled by key; a date text
// is written and parsed back. An unknown LCID gives an empty text rather than an error, and its
// code page falls back to 65001. The tests share no state of their own.
TEST(LocaleInfo, LcidsThroughQLocale) {
  const struct {
    uint32_t lcid;
    TLocaleInfoType type;
    QString text;
  } cases[] = {
      {1036, LOCALE_SENGLANGUAGE, "French"},         {1036, LOCALE_SENGCOUNTRY, "France"},
      {1036, LOCALE_SNATIVELANGNAME, "français"},    {3084, LOCALE_SENGCOUNTRY, "Canada"},
      {1031, LOCALE_SNATIVECTRYNAME, "Deutschland"}, {1041, LOCALE_IDEFAULTANSICODEPAGE, "932"},
      {2052, LOCALE_SISO639LANGNAME, "zh"},          {1033, LOCALE_SISO3166CTRYNAME, "US"},
      {1067, LOCALE_IDEFAULTANSICODEPAGE, ""},       {4711, LOCALE_SENGLANGUAGE, ""},
  };
  for (const auto &c : cases) EXPECT_EQ(LocaleInfoText(c.lcid, c.type), c.text) << c.lcid << " " << c.type;
  EXPECT_EQ(ExeAnsiCodePage(1049), 1251);
  EXPECT_EQ(ExeAnsiCodePage(1067), 65001);  // no ANSI code page: the system's
  EXPECT_EQ(ExeAnsiCodePage(4711), 65001);

  const struct {
    const char *locale;
    uint32_t lcid;
  } back[] = {{"fr_FR", 1036}, {"fr_CA", 3084}, {"fr_SN", 1036},
              {"es_AR", 3082}, {"en_US", 1033}, {"de_AT", 3079}};
  // fr_CA and de_AT have LCIDs of their own, but fr_SN gets the 1036 of fr_FR, and es_AR the 3082
  // that the table gives Spanish.
  for (const auto &b : back) EXPECT_EQ(LCIDOfLocale(QLocale(b.locale)), b.lcid) << b.locale;
}

TEST(LocaleInfo, Iso639Table) {
  const TISO639_Table &first = ISO639_Table[0];
  EXPECT_EQ(first.lcid, 0);
  EXPECT_EQ(first.sort_order, 201);
  EXPECT_EQ(QString::fromUtf16(first.latin_name), "Unspecified");
  QSet<QString> keys;
  QString previous;
  for (const TISO639_Table &row : ISO639_Table) {
    EXPECT_EQ(row.flag_index, -1);
    // The first row has LCID 0 and order 201, which the checks below would refuse.
    if (&row == &first) continue;
    const QString code1 = QString::fromLatin1(row.Iso639_1, 2);
    // Both codes are needed: zh stands in two rows, zh/chi and zh/zho. They are read by fixed
    // length, so they need no closing null.
    const QString key = code1 + '/' + QString::fromLatin1(row.Iso639_2, 3);
    EXPECT_FALSE(keys.contains(key)) << key.toStdString();
    keys << key;
    EXPECT_LE(previous, code1);  // alphabetical by ISO 639-1
    previous = code1;
    EXPECT_TRUE(row.sort_order == -1 || (row.sort_order >= 188 && row.sort_order <= 200));
    EXPECT_NE(row.lcid, 0);
    EXPECT_FALSE(QString::fromUtf16(row.Name).isEmpty());
  }
  EXPECT_EQ(keys.size(), kIso639Rows - 1);
  const auto find = [](const char *key) {
    for (const TISO639_Table &row : ISO639_Table)
      if (QString::fromLatin1(row.Iso639_1, 2) + '/' + QString::fromLatin1(row.Iso639_2, 3) == key)
        return &row;
    // The cast gives both returns one type, which the lambda's deduction needs.
    return static_cast<const TISO639_Table *>(nullptr);
  };
  const struct {
    const char *key;
    int lcid, sort;
    QString latin;
  } ranked[] = {{"en/eng", 1033, 200, "English"},          {"de/ger", 1031, 199, "German"},
                {"es/spa", 3082, 197, "Spanish"},          {"zh/chi", 2052, 196, "Chinese-Hanyu"},
                {"zh/zho", 2052, 196, "Chinese-Zhongwen"}, {"pt/por", 1046, 194, "Portugues"},
                {"uk/ukr", 1058, 189, "Ukrainian"},        {"ar/ara", 1025, 188, "Arabic"}};
  for (const auto &r : ranked) {
    const TISO639_Table *row = find(r.key);
    ASSERT_NE(row, nullptr) << r.key;
    EXPECT_EQ(row->lcid, r.lcid);
    EXPECT_EQ(row->sort_order, r.sort);
    EXPECT_EQ(QString::fromUtf16(row->latin_name), r.latin);
  }
}

TEST(LocaleInfo, FileDatesReadBack) {
  const QDateTime moment(QDate(2026, 3, 7), QTime(21, 5, 9));
  // Month, day and hour carry no leading zero, minutes and seconds do; 21 h becomes 9 PM.
  EXPECT_EQ(LocaleFileDateText(moment), "3/7/2026 9:05:09 PM");
  EXPECT_EQ(ParseLocaleFileDate(LocaleFileDateText(moment)), moment);
  EXPECT_FALSE(ParseLocaleFileDate("not a date").isValid());
  EXPECT_EQ(SpecialPathName(SP_EXELOCATION), "SP_EXELOCATION");
}
