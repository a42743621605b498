/*
 * Checks text formatting, delimiter and comma splitting, placeholder filling, size texts,
 * alignment, memory comparison and facts about the program and system. Most tests walk a table of
 * inputs and expected results. Formatting and size texts follow the default locale, so tests that
 * depend on it set one through a scoped object that restores the previous one. TryFormat says
 * whether a format fits its values, and SafeFormat turns a refusal into the unchanged format. The
 * unit words are shared by the whole program, so the test that changes them puts them back.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QSysInfo>
#include <cstdint>
#include <limits>

#include "Various_utils_Qt.h"

namespace {

// Runs a test body under a locale and puts the previous one back.
class TScopedLocale {
 public:
  // The old locale has to be read before the new one is set; the initializer runs ahead of the
  // body and ensures that.
  explicit TScopedLocale(const QLocale &locale) : FSaved(QLocale()) { QLocale::setDefault(locale); }
  ~TScopedLocale() { QLocale::setDefault(FSaved); }

 private:
  QLocale FSaved;
};

}  // namespace

TEST(SafeFormat, FormatsEachKindOfValue) {
  TScopedLocale c(QLocale::c());
  struct Case {
    const char *format;
    std::vector<TFormatArg> args;
    const char *expected;
  };
  // A negative number keeps the width of its own type under %u, so -1 gives 4294967295 as int and
  // 18446744073709551615 as int64_t. Precision counts digits without the sign, so %.3d turns -7
  // into -007, but for %e it counts all significant digits. After an index the count goes on from
  // there: in "%1:s %0:s %s" the last one reads value 1. A star takes its number from the values,
  // ahead of the value it formats.
  const Case cases[] = {
      {"%d files", {42}, "42 files"},
      {"%5d|%-5d|", {7, 7}, "    7|7    |"},
      {"%.3d", {-7}, "-007"},
      {"%d", {int64_t(-9000000000)}, "-9000000000"},
      {"%u", {-1}, "4294967295"},
      {"%u", {int64_t(-1)}, "18446744073709551615"},
      {"%x %.4x", {255, 10}, "FF 000A"},
      {"%s and %s", {"a", QString("b")}, "a and b"},
      {"%.2s|%6s|%-3s|", {"abcdef", "ab", "x"}, "ab|    ab|x  |"},
      {"%f %.1f %.0f", {1.005, 2.25, 2.5}, "1.00 2.2 2"},
      {"%f", {3}, "3.00"},
      {"%1.2g %g %g", {0.5, 3.0, 1e20}, "0.5 3 1E+20"},
      {"%.3e", {1234.5}, "1.23E+03"},
      {"%n", {1234567.891}, "1,234,567.89"},
      {"%1:s %0:s %s", {"a", "b"}, "b a b"},
      {"%*d|%-*d|%.*f", {4, 1, 3, 2, 1, 1.25}, "   1|2  |1.2"},
      {"%*s|", {size_t(3), "a"}, "  a|"},
      {"100%% of %d", {5}, "100% of 5"},
      {"%D %S", {1, "x"}, "1 x"},
      {"no values", {}, "no values"},
  };
  for (const Case &k : cases) {
    auto got = TryFormat(QString::fromUtf8(k.format), k.args);
    ASSERT_TRUE(got.has_value()) << k.format;
    EXPECT_EQ(*got, QString::fromUtf8(k.expected)) << k.format;
  }
}

// Kinds must match: %s refuses a number and %d refuses 2.0, although %f accepts a whole number.
// Also refused are a missing value, an index beyond the list, an unknown letter, a placeholder cut
// off at the end, a star given text or a negative number, and widths or precisions that are far
// too large.
TEST(SafeFormat, AFormatThatDoesNotFitComesBackUnchanged) {
  struct Case {
    const char *format;
    std::vector<TFormatArg> args;
  };
  // Each of these would read memory it was not given in a C-style formatter.
  const Case cases[] = {
      {"%s", {}},          {"%d %d", {1}},   {"%d", {"text"}},
      {"%s", {5}},         {"%f", {"x"}},    {"%x", {1.5}},
      {"%d", {2.0}},       {"%p", {1}},      {"%q", {1}},
      {"50%", {}},         {"%5", {1}},      {"%9:s", {"a"}},
      {"%*d", {"w", 1}},   {"%*d", {-3, 1}}, {"%99999d", {1}},
      {"%.99999f", {1.0}}, {"%\u00e9", {1}}, {"%99999999999999d", {1}},
  };
  for (const Case &k : cases) {
    const QString format = QString::fromUtf8(k.format);
    EXPECT_FALSE(TryFormat(format, k.args).has_value()) << k.format;
    EXPECT_EQ(SafeFormat(format, k.args), format) << k.format;
  }
}

// A format that reads its values again and again (a translation repeating
// "%0:4096s") is refused instead of growing without bound; one that reads
// each value once keeps its widest fields.
TEST(SafeFormat, ValuesReadAgainCannotGrowTheText) {
  const QString longName(100000, u'n');
  struct Case {
    QString format;
    std::vector<TFormatArg> args;
    bool fits;
  };
  // The first row would grow to 20000 * 4096 = 81,920,000 characters from a single letter. Reading
  // a value again is not refused as such: "%s and %0:s" with a short name still fits. One very
  // long value read once also passes.
  const Case cases[] = {
      {QString("%0:4096s").repeated(20000), {"a"}, false},
      {"%s" + QString("%0:4096s").repeated(3), {"a"}, false},
      {QString("%0:4096d").repeated(1000), {7}, false},
      {QString("%0:s").repeated(1000), {longName}, false},
      {"%4096s|%-4096d|%.4096f", {"a", 1, 1e300}, true},
      {"%1:4096s %0:4096s", {"a", "b"}, true},
      {"%s and %0:s", {"photo.jpg"}, true},
      {"%s", {longName}, true},
      {QString("%%").repeated(50000), {}, true},
  };
  for (const Case &k : cases) {
    const auto got = TryFormat(k.format, k.args);
    EXPECT_EQ(got.has_value(), k.fits) << k.format.left(40).toStdString();
    // After a refusal the length must be that of the format itself, since SafeFormat hands it
    // back.
    EXPECT_EQ(SafeFormat(k.format, k.args).size(), got ? got->size() : k.format.size());
  }
}

TEST(SafeFormat, RealsUseTheLocaleDecimalSeparator) {
  TScopedLocale german(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(SafeFormat("%.2f|%g|%n", {1.5, 0.25, 1234.5}), "1,50|0,25|1.234,50");
}

// The position moves behind the closing delimiter, so after {a} in x{a}y it is 4. If the closing
// one is missing, the rest of the text is returned and the position goes to the end. Without an
// opening one the result is empty and the position stays where it was, and a negative position
// gives empty text.
TEST(NextDelimitedText, WalksThroughDelimitedParts) {
  const QString text = "x{a}y{b}{c";
  qsizetype pos = 0;
  EXPECT_EQ(NextDelimitedText(text, pos, '{', '}'), "a");
  EXPECT_EQ(pos, 4);
  EXPECT_EQ(NextDelimitedText(text, pos, '{', '}'), "b");
  EXPECT_EQ(NextDelimitedText(text, pos, '{', '}'), "c");
  EXPECT_EQ(pos, text.size());
  EXPECT_EQ(NextDelimitedText(text, pos, '{', '}'), "");
  pos = -1;
  EXPECT_EQ(NextDelimitedText(text, pos, '{', '}'), "");
  pos = 0;
  EXPECT_EQ(NextDelimitedText("no braces", pos, '{', '}'), "");
  EXPECT_EQ(pos, 0);
}

TEST(SplitCommaText, SeparatesByCommasAndBlanksWithQuotes) {
  struct Case {
    QString text;
    QStringList items;
  };
  // Blanks around a comma belong to that comma, while blanks alone separate items too. Two commas
  // in a row, or one at the end, produce an empty item, yet empty text has no items at all. Inside
  // quotes a doubled quote stands for one.
  const Case cases[] = {
      {"a,b", {"a", "b"}},
      {" a , b ", {"a", "b"}},
      {"a b", {"a", "b"}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}},
      {R"("x y",z)", {"x y", "z"}},
      {R"("say ""hi""")", {R"(say "hi")"}},
      {"", {}},
  };
  for (const Case &k : cases) EXPECT_EQ(SplitCommaText(k.text), k.items) << k.text.toStdString();
}

TEST(FillPlaceholders, ReplacesNamesByPosition) {
  struct Case {
    QString templ;
    QStringList values;
    QString expected;
  };
  // The first pair of braces lists the names and is dropped together with the text before it; the
  // rest is the template. In {a,b}{b}-{a} with X and Y, a is X and b is Y, which gives Y-X. Names
  // are case-sensitive, a name without a value becomes empty, surplus values are ignored, and an
  // unknown name or an empty list leaves the text alone.
  const Case cases[] = {
      {"{a,b}{b}-{a}", {"X", "Y"}, "Y-X"},
      {"no braces at all", {"X"}, "no braces at all"},
      {"unnamed {a}", {"X"}, ""},
      {"Hello {a}{a}", {"X"}, "X"},
      {"{a,b}[{a}|{b}]", {"X"}, "[X|]"},
      {"{}{a}", {"X"}, "{}{a}"},
      {"{A}{a}{A}", {"X"}, "{a}X"},
      {"{a b}{b}{a}{b}", {"1", "2"}, "212"},
      {"{n}file {n} of {n}", {"7", "extra"}, "file 7 of 7"},
  };
  for (const Case &k : cases)
    EXPECT_EQ(FillPlaceholders(k.templ, k.values), k.expected) << k.templ.toStdString();
}

TEST(SizeTexts, ChooseUnitAndPrecision) {
  TScopedLocale c(QLocale::c());
  const int64_t KiB = 1024, TiB = KiB * KiB * KiB * KiB;
  struct Case {
    int64_t size;
    const char *expected;
  };
  // The number is padded to four characters, and decimals beyond that are cut, not rounded:
  // 1048575 bytes are just under 1024 Kb and show as 1023. Terabytes are the last unit, so the
  // largest value gives 2^63 / 2^40 = 8388608.
  const Case cases[] = {
      {0, "0    b."},
      {1023, "1023 b."},
      {-5, "-5   b."},
      {1024, "1.00 Kb."},
      {1536, "1.50 Kb."},
      {1024000, "1000 Kb."},
      {1048575, "1023 Kb."},
      {1048576, "1.00 Mb."},
      {5 * TiB, "5.00 Tb."},
      {1000 * TiB, "1000 Tb."},
      {std::numeric_limits<int64_t>::max(), "8388608 Tb."},
  };
  for (const Case &k : cases) EXPECT_EQ(SizeToText(k.size), k.expected) << k.size;

  // From one megabyte up the fraction is dropped, so 3670016 bytes, which are 3.5 megabytes, show
  // as 3. Below that one decimal is kept, and 1048575 rounds up to 1.
  const Case megabytes[] = {
      {524288, "0.5 Mb."}, {3145728, "3 Mb."},    {3670016, "3 Mb."},
      {0, "0 Mb."},        {-524288, "-0.5 Mb."}, {1048575, "1 Mb."},
  };
  for (const Case &k : megabytes) EXPECT_EQ(SizeToMegabytesText(k.size), k.expected) << k.size;
}

TEST(SizeTexts, UseTheCurrentUnitWords) {
  TScopedLocale c(QLocale::c());
  // This has to be a copy, since the words are changed next and restored from it at the end.
  const auto saved = SizeUnitNames();
  SetSizeUnitName(1, "KB");
  SetSizeUnitName(2, "MB");
  // An index outside the list is ignored.
  SetSizeUnitName(7, "ignored");
  EXPECT_EQ(SizeToText(2048), "2.00 KB");
  EXPECT_EQ(SizeToMegabytesText(2 << 20), "2 MB");
  for (int i = 0; i < SIZE_UNIT_COUNT; ++i) SetSizeUnitName(i, saved[size_t(i)]);
  EXPECT_EQ(SizeUnitNames()[0], "b.");
}

TEST(AlignAndMemory, RoundUpAndCompare) {
  struct Case {
    int64_t value;
    uint32_t align;
    int64_t expected;
  };
  // Rounding goes towards the larger number, so -13 becomes -8. The value 4294967289 is 2^32 - 7
  // and rounds to 2^32, which a 32-bit calculation would lose.
  const Case cases[] = {
      {13, 8, 16},
      {16, 8, 16},
      {0, 16, 0},
      {1, 1, 1},
      {4294967289LL, 8, 4294967296LL},
      {4294967296LL + 1, 4096, 4294967296LL + 4096},
      {-13, 8, -8},
  };
  for (const Case &k : cases) {
    EXPECT_EQ(AlignUp64(k.value, k.align), k.expected) << k.value;
    // AlignUp works on int, so it only gets the rows whose value and result fit.
    if (k.value >= 0 && k.expected < (1LL << 31)) {
      EXPECT_EQ(AlignUp(int(k.value), int(k.align)), k.expected);
    }
  }
  unsigned char a[16], b[16];
  for (int i = 0; i < 16; ++i) a[i] = b[i] = static_cast<unsigned char>(i * 7);
  EXPECT_TRUE(SameMemory(a, b, 16));
  for (int i = 0; i < 16; ++i) {
    // One bit is flipped and then flipped back, so exactly one byte differs in each round and
    // every position is tested.
    b[i] ^= 1;
    EXPECT_FALSE(SameMemory(a, b, 16)) << i;
    b[i] ^= 1;
  }
  // With a length of zero neither pointer may be read, and the answer is equal.
  EXPECT_TRUE(SameMemory(a, nullptr, 0));
}

TEST(SystemFacts, NameTheProgramAndTheSystem) {
  const QString self = ModuleFileName();
  EXPECT_TRUE(QFileInfo(self).isAbsolute());
  EXPECT_EQ(QFileInfo(self).canonicalFilePath(),
            QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
  // An address inside a shared library names that library.
  EXPECT_TRUE(ModuleFileName(reinterpret_cast<const void *>(&qVersion)).contains("libQt6Core"));

  // The start text shows whether the call wrote its result. An empty path means the running
  // program, so its own path must give the same version below.
  QString version = "untouched";
  EXPECT_TRUE(GetFileVersionText(QString(), version));
  EXPECT_FALSE(version.isEmpty());
  EXPECT_NE(version, "untouched");
  QString same;
  EXPECT_TRUE(GetFileVersionText(self, same));
  EXPECT_EQ(same, version);
  QString other = "untouched";
  // For another program the call fails and leaves the caller's text alone.
  EXPECT_FALSE(GetFileVersionText("/bin/sh", other));
  EXPECT_EQ(other, "untouched");

  EXPECT_FALSE(WindowsVersionText().isEmpty());
  EXPECT_TRUE(WindowsVersionText().contains(QSysInfo::kernelVersion())) << WindowsVersionText().toStdString();
  EXPECT_FALSE(ShellOpenDocument(QString()));
}
