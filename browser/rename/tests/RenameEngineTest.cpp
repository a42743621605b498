// The batch rename without its window: natural order, numbered names, the
// names each mode and replacement gives, the checks before a run, the
// filters at their bounds, and runs on real folders in which every file
// holds its own old name, so a run that loses or swaps a file shows.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <future>

#include "CardMount.h"
#include "FileNameText.h"
#include "ListTestSupport.h"
#include "ProcessProbes.h"
#include "SafeFileWrite.h"
#include "StopAt.h"
#include "StrNatComp.h"
#include "TestHelpers.h"
#include "U_FileAccessMutex.h"
#include "U_PowerRenamer.h"
#include "U_RenameEngine.h"
#include "U_XmpData.h"

inline void PrintTo(const QString &s, std::ostream *os) {
  *os << '"' << s.toStdString() << '"';
}

namespace {

int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

TEST(StrNatCompare, Table) {
  struct Case {
    const char *a, *b;
    bool caseSensitive;
    int expected;
  };
  const Case cases[] = {
      {"IMG2", "IMG10", false, -1},   {"IMG10", "IMG2", false, 1},  {"a 1", "a1", false, 0},
      {"abc", "ABC", false, 0},       {"abc", "ABC", true, 1},      {"ABC", "abc", true, -1},
      {"2.05", "2.5", false, -1},     {"x01", "x1", false, -1},     {"x011", "x02", false, -1},
      {"", "a", false, -1},           {"   ", "", false, 0},        {"", "", false, 0},
      {"img12.jpg", "img12.jpg", false, 0}, {"a2b10", "a2b9", false, 1}, {"0", "00", false, -1},
      {"IMG_0010", "IMG_0009", false, 1}, {"photo 7", "photo 12", false, -1}, {"é", "É", false, 0},
      {"_a", "a", false, 1},  // "_" sorts after the upper-cased "A"
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Sign(StrNatCompare(QString::fromUtf8(c.a), QString::fromUtf8(c.b), c.caseSensitive)), c.expected)
        << c.a << " vs " << c.b;
    EXPECT_EQ(Sign(StrNatCompare(QString::fromUtf8(c.b), QString::fromUtf8(c.a), c.caseSensitive)), -c.expected)
        << c.b << " vs " << c.a;
  }
}

// A sort with an order that is not consistent is undefined behaviour: the
// order must be antisymmetric and transitive (its "equal" too) over names
// made of the characters that trouble it most.
TEST(StrNatCompare, ConsistentOrder) {
  QRandomGenerator rng(12345);
  const QString alphabet = QStringLiteral("00019 aAbB.");
  QStringList names;
  for (int i = 0; i < 110; ++i) {
    QString s;
    const int len = int(rng.bounded(6));
    for (int k = 0; k < len; ++k) s += alphabet[int(rng.bounded(alphabet.size()))];
    names << s;
  }
  for (bool cs : {false, true}) {
    const int n = int(names.size());
    std::vector<int> m(size_t(n) * n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) m[size_t(i) * n + j] = Sign(StrNatCompare(names[i], names[j], cs));
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(m[size_t(i) * n + i], 0);
      for (int j = 0; j < n; ++j) {
        ASSERT_EQ(m[size_t(i) * n + j], -m[size_t(j) * n + i]) << names[i].toStdString() << "|" << names[j].toStdString();
        for (int k = 0; k < n; ++k) {
          const int ij = m[size_t(i) * n + j], jk = m[size_t(j) * n + k], ik = m[size_t(i) * n + k];
          if (ij > 0 || jk > 0) continue;
          const std::string triple =
              names[i].toStdString() + "|" + names[j].toStdString() + "|" + names[k].toStdString();
          if (ij < 0 || jk < 0) {
            ASSERT_LT(ik, 0) << triple;
          } else {
            ASSERT_EQ(ik, 0) << triple;
          }
        }
      }
    }
  }
}

// The fast compare gives exactly the plain form's answer on random names
// built from the units where its shortcuts apply: digit runs with and
// without leading zeros, blanks and control units, ASCII and non-ASCII
// letters of both cases, a surrogate pair, an embedded NUL.
TEST(StrNatCompare, SameAsReference) {
  QRandomGenerator rng(2024);
  const std::u16string units = u"0123456789007  \t\x1f._-aAzZ{`@\u00e9\u00c9\u00ff\u0131\u03c3\u03a3\u00df\U0001F600\u00b5";
  const auto randomName = [&] {
    QString s;
    const int len = int(rng.bounded(12));
    for (int k = 0; k < len; ++k) s += QChar(units[rng.bounded(int(units.size()))]);
    if (rng.bounded(20) == 0) s.insert(int(rng.bounded(s.size() + 1)), QChar(u'\0'));
    return s;
  };
  for (int i = 0; i < 200000; ++i) {
    QString a = randomName();
    // Names that share a prefix, as files of one folder do.
    QString b = rng.bounded(2) ? a.left(int(rng.bounded(a.size() + 1))) + randomName() : randomName();
    for (bool cs : {false, true}) {
      ASSERT_EQ(StrNatCompare(a, b, cs), StrNatCompareReference(a, b, cs))
          << a.toStdString() << "|" << b.toStdString() << " case " << cs;
      ASSERT_EQ(StrNatCompare(b, a, cs), StrNatCompareReference(b, a, cs))
          << b.toStdString() << "|" << a.toStdString() << " case " << cs;
    }
  }
}

TEST(PowerRenamer, NumberedNames) {
  struct Case {
    const char *base;
    int n;
    const char *expected;
  };
  const Case cases[] = {{"Beach.jpg", 2, "Beach (2).jpg"}, {"Beach.jpg", 0, "Beach.jpg"}, {"Beach.jpg", -1, "Beach.jpg"},
                        {"a.b.jpg", 1, "a.b (1).jpg"},     {"README", 3, "README (3)"},   {"", 1, " (1)"}};
  for (const Case &c : cases) {
    TPowerRenamer r;
    r.SetBaseName(QString::fromUtf8(c.base));
    TPowerRenamer copy;
    copy.Assign(r);
    EXPECT_EQ(copy.GetNumberedName(c.n), QString::fromUtf8(c.expected)) << c.base << " " << c.n;
  }
}

// ---------------------------------------------------------------------------

TTreeData Row(const QString &name, const QDateTime &date = QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9))) {
  TTreeData r;
  r.FOrgName = name;
  r.FPath = QStringLiteral("/x");
  r.FDateMs = date.toMSecsSinceEpoch();
  return r;
}

TRenameSettings Settings(TRenameMode mode, const QString &search, const QString &replacement, bool cs = false) {
  TRenameSettings s;
  s.Mode = mode;
  s.Search = search;
  s.Replacement = replacement;
  s.CaseSensitive = cs;
  s.ProfileName = QStringLiteral("Holiday");
  return s;
}

TEST(RenameNames, Table) {
  using M = TRenameMode;
  struct Case {
    M mode;
    const char *search, *replacement, *name;
    bool cs;
    int counter;
    const char *expected;
  };
  const Case cases[] = {
      // search and replace: every occurrence, case by the check box, backslashes are plain text
      {M::SearchAndReplace, " ", "_", "my  photo 1.jpg", false, 1, "my__photo_1.jpg"},
      {M::SearchAndReplace, "img", "Pic", "IMG_1 img.jpg", false, 1, "Pic_1 Pic.jpg"},
      {M::SearchAndReplace, "img", "Pic", "IMG_1 img.jpg", true, 1, "IMG_1 Pic.jpg"},
      {M::SearchAndReplace, "IMG", "", "IMG_0001.JPG", false, 1, "_0001.JPG"},
      {M::SearchAndReplace, "IMG", "\\1$1", "IMG.JPG", false, 1, "\\1$1.JPG"},
      {M::SearchAndReplace, "IMG", "%YYYY-%M-%D", "IMG_1.JPG", false, 1, "2024-03-05_1.JPG"},
      // text taken from the name is never read as a placeholder
      {M::SearchAndReplace, "x", "%T", "100%Done x.jpg", false, 1, "100%Done 100%Done x.jpg"},
      // wildcards: "*" needs one character, every other character is literal
      {M::Wildcards, "IMG_*.JPG", "*_new.JPG", "IMG_0001.JPG", false, 1, "0001_new.JPG"},
      {M::Wildcards, "*_*.JPG", "\\2_\\1.JPG", "beach_2024.JPG", false, 1, "2024_beach.JPG"},
      {M::Wildcards, "a(1)+*.jpg", "b*.jpg", "a(1)+x.jpg", false, 1, "bx.jpg"},
      {M::Wildcards, "????.jpg", "?-?-??.jpg", "abcd.jpg", false, 1, "a-b-cd.jpg"},
      {M::Wildcards, "img_*.jpg", "*.jpg", "IMG_7.JPG", false, 1, "7.jpg"},
      // regular expressions: first match only, both backreference forms, case forms
      {M::RegEx, "a", "b\\0", "banana", false, 1, "bbanana"},
      {M::RegEx, "(\\w+)_(\\w+)", "$2-\\1", "left_right.jpg", false, 1, "right-left.jpg"},
      {M::RegEx, "(.*)\\.jpg", "\\U1.JPG", "beach.jpg", false, 1, "BEACH.JPG"},
      {M::RegEx, "(.*)\\.JPG", "\\L1.jpg", "BEACH.JPG", false, 1, "beach.jpg"},
      {M::RegEx, "(.*)\\.jpg", "\\F1.jpg", "bEACH sunset.jpg", false, 1, "Beach sunset.jpg"},
      {M::RegEx, "(.*)\\.jpg", "\\f1.jpg", "ÉTÉ.jpg", false, 1, "Été.jpg"},
      // two digits only when there are that many groups
      {M::RegEx, "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)", "\\11\\10", "abcdefghijk", false, 1, "kj"},
      {M::RegEx, "(a)(b)", "\\11$10", "ab", false, 1, "a1a0"},
      // counters: digits per "#", start value, either case of the other placeholders
      {M::RegEx, "IMG_(\\d+)", "Trip %###", "IMG_77.jpg", false, 4, "Trip 004.jpg"},
      {M::RegEx, "IMG_(\\d+)", "%#=10", "IMG_77.jpg", false, 3, "12.jpg"},
      {M::RegEx, "IMG_(\\d+)", "%##=9_\\1", "IMG_77.jpg", false, 1, "09_77.jpg"},
      {M::RegEx, "IMG_(\\d+)", "%#", "IMG_77.jpg", false, 120, "120.jpg"},
      {M::RegEx, "(.*)", "%yyyy%m%d-%h%n%s %yy", "a", false, 1, "20240305-070809 24"},
      {M::RegEx, "(.*)\\.(.*)", "%p %t.%E", "x.y.jpg", false, 1, "Holiday x.y.jpg"},
      {M::RegEx, "(.*)", "%YYY %Q 100%", "a", false, 1, "24Y %Q 100%"},
      // a name the expression does not match stays as it is
      {M::RegEx, "zzz", "\\1", "a.jpg", false, 1, "a.jpg"},
  };
  for (const Case &c : cases) {
    TRenameEngine e;
    e.SetSettings(Settings(c.mode, QString::fromUtf8(c.search), QString::fromUtf8(c.replacement), c.cs));
    ASSERT_TRUE(e.RegEx().isValid()) << c.search;
    EXPECT_EQ(e.NewNameOf(Row(QString::fromUtf8(c.name)), c.counter), QString::fromUtf8(c.expected))
        << c.search << " / " << c.replacement << " on " << c.name;
  }
}

TEST(RenameNames, FlagsAndCounter) {
  TRenameEngine e;
  e.SetSettings(Settings(TRenameMode::RegEx, QStringLiteral("(.*)\\.(\\w+)"), QStringLiteral("Same.\\2")));
  QList<TTreeData> rows{Row(QStringLiteral("a.jpg")), Row(QStringLiteral("b.JPG")), Row(QStringLiteral("c.png"))};
  bool dupes = false, illegal = false;
  EXPECT_TRUE(e.ComputeNewNames(rows, &dupes, &illegal));
  EXPECT_TRUE(dupes);  // "Same.JPG" differs from "Same.jpg" only in case
  EXPECT_FALSE(illegal);
  EXPECT_FALSE(rows[0].FDupeName);
  EXPECT_TRUE(rows[1].FDupeName);
  EXPECT_FALSE(rows[2].FDupeName);

  struct Case {
    const char *replacement, *name;
    bool illegal;
  };
  const Case cases[] = {{"\\2", "x", true},           {"..", "a.b", true},      {"a/\\1", "x.y", true},
                        {"\\1;:*?<>|.\\2", "x.y", false}, {"日本\\1.\\2", "x.y", false}};
  for (const Case &c : cases) {
    e.SetSettings(Settings(TRenameMode::RegEx, QStringLiteral("^([^.]*)\\.?(.*)$"), QString::fromUtf8(c.replacement)));
    QList<TTreeData> one{Row(QString::fromUtf8(c.name))};
    e.ComputeNewNames(one, &dupes, &illegal);
    EXPECT_EQ(one[0].FIllegalName, c.illegal) << c.replacement << " -> " << one[0].FNewName.toStdString();
  }
  e.SetSettings(Settings(TRenameMode::RegEx, QStringLiteral("(.*)"), QString(256, u'x')));
  QList<TTreeData> longName{Row(QStringLiteral("a"))};
  e.ComputeNewNames(longName, &dupes, &illegal);
  EXPECT_TRUE(illegal);

  // An invalid expression computes nothing and flags every row.
  e.SetSettings(Settings(TRenameMode::RegEx, QStringLiteral("(unclosed"), QStringLiteral("\\1")));
  QList<TTreeData> bad{Row(QStringLiteral("a")), Row(QStringLiteral("b"))};
  EXPECT_FALSE(e.ComputeNewNames(bad, &dupes, &illegal));
  EXPECT_TRUE(illegal);
  EXPECT_TRUE(bad[0].FNewName.isEmpty());
  EXPECT_FALSE(e.CheckComputed(bad, false).Ok);
  EXPECT_FALSE(e.CheckComputed({}, true).Ok);
}

TEST(RenameNames, CheckInput) {
  using M = TRenameMode;
  const QString dir = QDir::tempPath();
  struct Case {
    M mode;
    const char *search, *replacement;
    bool folderMode;
    const char *path;
    TCheckFocus focus;  // None: passes
  };
  const Case cases[] = {
      {M::SearchAndReplace, "a", "", true, "/no/such/folder", TCheckFocus::Path},
      {M::SearchAndReplace, "", "b", false, "", TCheckFocus::Search},
      {M::SearchAndReplace, "a", "", false, "", TCheckFocus::None},
      {M::SearchAndReplace, "a", "static", false, "", TCheckFocus::None},
      {M::Wildcards, "*.jpg", "", false, "", TCheckFocus::Replacement},
      {M::Wildcards, "*.jpg", "fixed.jpg", false, "", TCheckFocus::Replacement},
      {M::Wildcards, "*.jpg", "*.jpeg", false, "", TCheckFocus::None},
      {M::RegEx, "(.*)", "$1.jpg", false, "", TCheckFocus::None},
      {M::RegEx, "(.*)", "\\u1", false, "", TCheckFocus::None},
      {M::RegEx, "(.*)", "x%p", false, "", TCheckFocus::None},
      {M::RegEx, "(.*)", "%yy", false, "", TCheckFocus::None},
      {M::RegEx, "(.*)", "%#=5", false, "", TCheckFocus::None},
      {M::RegEx, "(.*)", "%t", false, "", TCheckFocus::None},
      {M::RegEx, "(.*)", "%y", false, "", TCheckFocus::Replacement},
      {M::RegEx, "a(", "\\1", false, "", TCheckFocus::Search},
  };
  for (const Case &c : cases) {
    TRenameEngine e;
    e.SetSettings(Settings(c.mode, QString::fromUtf8(c.search), QString::fromUtf8(c.replacement)));
    const TCheckResult r = e.CheckInput(c.folderMode, c.folderMode ? QString::fromUtf8(c.path) : dir);
    EXPECT_EQ(r.Ok, c.focus == TCheckFocus::None) << c.search << " / " << c.replacement;
    EXPECT_EQ(int(r.Focus), int(c.focus)) << c.search << " / " << c.replacement << ": " << r.Message.toStdString();
  }
  TRenameEngine e;
  e.SetSettings(Settings(M::RegEx, QStringLiteral("a("), QStringLiteral("\\1")));
  const TCheckResult r = e.CheckInput(false, QString());
  EXPECT_TRUE(r.Message.contains(QStringLiteral("character 3"))) << r.Message.toStdString();
}

TEST(RenameNames, SortKeys) {
  QList<TTreeData> rows{Row(QStringLiteral("img10.jpg")), Row(QStringLiteral("IMG2.jpg")),
                        Row(QStringLiteral("img1.jpg"))};
  rows[0].FSize = 5LL << 30;
  rows[1].FSize = 1024;
  rows[2].FSize = 1024;
  SortRenameRows(rows, 0, Qt::AscendingOrder);
  EXPECT_EQ(rows[0].FOrgName, QStringLiteral("img1.jpg"));
  EXPECT_EQ(rows[1].FOrgName, QStringLiteral("IMG2.jpg"));
  SortRenameRows(rows, 2, Qt::AscendingOrder);  // size, then name
  EXPECT_EQ(rows[0].FOrgName, QStringLiteral("img1.jpg"));
  EXPECT_EQ(rows[2].FOrgName, QStringLiteral("img10.jpg"));
  SortRenameRows(rows, 2, Qt::DescendingOrder);
  EXPECT_EQ(rows[0].FOrgName, QStringLiteral("img10.jpg"));
}

// ---------------------------------------------------------------------------
// Real folders

void WriteFile(const QString &path, const QByteArray &data) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  f.write(data);
}

// name -> content of every entry of dir.
QMap<QString, QString> Contents(const QString &dir) {
  QMap<QString, QString> out;
  for (const QString &name : QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
    QFile f(dir + u'/' + name);
    f.open(QIODevice::ReadOnly);
    out.insert(name, QString::fromUtf8(f.readAll()));
  }
  return out;
}

// A folder whose files hold their own names.
void MakeFiles(const QString &dir, const QStringList &names) {
  for (const QString &n : names) WriteFile(dir + u'/' + n, n.toUtf8());
}

QList<TTreeData> Listed(const QString &dir, const QMap<QString, QString> &renames) {
  TRenameEngine e;
  e.SetSettings(TRenameSettings());
  QList<TTreeData> rows = e.ListFolder(dir);
  SortRenameRows(rows, 0, Qt::AscendingOrder);
  for (TTreeData &r : rows) r.FNewName = renames.value(r.FOrgName, r.FOrgName);
  return rows;
}

// Expected contents after a run: content (old name) -> new name.
QMap<QString, QString> After(const QMap<QString, QString> &before, const QMap<QString, QString> &renames) {
  QMap<QString, QString> out;
  for (auto it = before.cbegin(); it != before.cend(); ++it) out.insert(renames.value(it.key(), it.key()), it.value());
  return out;
}

struct TRunCase {
  const char *title;
  QStringList files;
  QMap<QString, QString> renames;
};

struct TSidecarRunCase {
  const char *title;
  QStringList files;
  QMap<QString, QString> renames;
  QMap<QString, QString> after;  // name -> content (its old name)
};

TEST(RenameRun, ChainsCyclesAndNoOps) {
  const TRunCase cases[] = {
      {"swap", {"a_b.JPG", "b_a.JPG", "c_d.JPG"}, {{"a_b.JPG", "b_a.JPG"}, {"b_a.JPG", "a_b.JPG"}, {"c_d.JPG", "d_c.JPG"}}},
      {"three-cycle", {"1", "2", "3", "x"}, {{"1", "2"}, {"2", "3"}, {"3", "1"}}},
      {"shift up", {"1", "2", "3", "4"}, {{"1", "2"}, {"2", "3"}, {"3", "4"}, {"4", "5"}}},
      {"shift down", {"2", "3", "4"}, {{"2", "1"}, {"3", "2"}, {"4", "3"}}},
      {"case only", {"a.jpg", "B.JPG", "c.jpg"}, {{"a.jpg", "A.JPG"}, {"B.JPG", "b.jpg"}}},
      {"case only in a chain", {"a", "b"}, {{"a", "B"}, {"b", "c"}}},
      {"no-op rows", {"same", "other"}, {}},
      {"two cycles", {"p", "q", "r", "s"}, {{"p", "q"}, {"q", "p"}, {"r", "s"}, {"s", "r"}}},
  };
  for (const TRunCase &c : cases) {
    QTemporaryDir tmp;
    MakeFiles(tmp.path(), c.files);
    const QMap<QString, QString> before = Contents(tmp.path());
    const QList<TTreeData> rows = Listed(tmp.path(), c.renames);
    int asked = 0;
    TRenameHooks hooks;
    hooks.Ask = [&](const QString &) {
      ++asked;
      return TRenameAnswer::Abort;
    };
    const TRenameReport report = RunRenames(rows, hooks);
    EXPECT_EQ(asked, 0) << c.title;
    EXPECT_FALSE(report.Cancelled) << c.title;
    EXPECT_EQ(report.Renamed, report.Listed) << c.title;
    EXPECT_EQ(Contents(tmp.path()), After(before, c.renames)) << c.title;
  }
}

TEST(RenameRun, CollisionWithFileOutsideTheBatch) {
  QTemporaryDir tmp;
  MakeFiles(tmp.path(), {"a", "b", "keep"});
  QList<TTreeData> rows = Listed(tmp.path(), {{"a", "z"}, {"b", "keep"}});
  rows.removeIf([](const TTreeData &r) { return r.FOrgName == QLatin1String("keep"); });
  struct stat before;
  ASSERT_EQ(::stat(QFile::encodeName(tmp.path() + "/keep").constData(), &before), 0);
  const QMap<QString, QString> contents = Contents(tmp.path());
  ::usleep(20000);
  QString question;
  TRenameHooks hooks;
  hooks.Ask = [&](const QString &text) {
    question = text;
    return TRenameAnswer::Abort;
  };
  const TRenameReport report = RunRenames(rows, hooks);
  EXPECT_TRUE(report.Cancelled);
  EXPECT_EQ(report.Renamed, 0);
  EXPECT_TRUE(question.contains(QStringLiteral("exists already"))) << question.toStdString();
  EXPECT_EQ(Contents(tmp.path()), contents);
  struct stat after;
  ASSERT_EQ(::stat(QFile::encodeName(tmp.path() + "/keep").constData(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);

  // Ignore drops the row; the others still run.
  hooks.Ask = [](const QString &) { return TRenameAnswer::Ignore; };
  const TRenameReport ignored = RunRenames(rows, hooks);
  EXPECT_FALSE(ignored.Cancelled);
  EXPECT_EQ(ignored.Renamed, 1);
  EXPECT_EQ(Contents(tmp.path()), After(contents, {{"a", "z"}}));
}

// A file that is gone before the run is found before anything moves; Ignore
// drops it and the row that waited for its name.
TEST(RenameRun, GoneBeforeTheRun) {
  QTemporaryDir tmp;
  MakeFiles(tmp.path(), {"1", "2", "3", "9"});
  const QList<TTreeData> rows = Listed(tmp.path(), {{"1", "2"}, {"2", "3"}, {"3", "4"}, {"9", "8"}});
  // Another file under the same name (made first, so it cannot reuse the inode).
  WriteFile(tmp.path() + "/new", "impostor");
  QFile::remove(tmp.path() + "/3");
  ASSERT_TRUE(QFile::rename(tmp.path() + "/new", tmp.path() + "/3"));
  int asked = 0;
  TRenameHooks hooks;
  hooks.Ask = [&](const QString &text) {
    ++asked;
    EXPECT_TRUE(text.contains(QStringLiteral("\"\u20683\u2069\" could not be renamed")))
        << text.toStdString();
    return TRenameAnswer::Ignore;
  };
  const TRenameReport report = RunRenames(rows, hooks);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(report.Renamed, 1);
  EXPECT_EQ(report.Skipped, QStringList({"2", "1"}));
  QMap<QString, QString> expected{{"1", "1"}, {"2", "2"}, {"3", "impostor"}, {"8", "9"}};
  EXPECT_EQ(Contents(tmp.path()), expected);
}

// Step k of a run fails (the seam stands for a file that vanishes or a
// folder that refuses), the steps of the pictures' sidecars among them:
// whatever the answer, every file ends under its old or its new name, never
// a temporary one, a picture with its own sidecar beside it, and nothing is
// lost.
TEST(RenameRun, FailureAtEveryStep) {
  ASSERT_TRUE(RegisterLumivueLoaders());
  const struct {
    QStringList files;
    QMap<QString, QString> renames;
    int steps;
  } runs[] = {
      // The cycle takes six steps (each file to a hidden name, then on), the
      // chain two.
      {{"1", "2", "3", "a", "b"}, {{"1", "2"}, {"2", "3"}, {"3", "1"}, {"a", "b"}, {"b", "c"}}, 8},
      // The same with sidecars: twelve renames for the cycle, five for the
      // chain (a picture with its sidecar goes through hidden names too).
      {{"1.png", "2.png", "3.png", "1.xmp", "2.xmp", "3.xmp", "a.png", "a.xmp", "b.png"},
       {{"1.png", "2.png"}, {"2.png", "3.png"}, {"3.png", "1.png"}, {"a.png", "b.png"}, {"b.png", "c.png"}},
       17},
  };
  for (const auto &run : runs) {
    for (TRenameAnswer answer : {TRenameAnswer::Abort, TRenameAnswer::Ignore, TRenameAnswer::Retry}) {
      for (int k = 1; k <= run.steps; ++k) {
        const std::string at = QStringLiteral("%1: answer %2 at step %3")
                                   .arg(run.files.first())
                                   .arg(int(answer))
                                   .arg(k)
                                   .toStdString();
        SCOPED_TRACE(at);
        QTemporaryDir tmp;
        MakeFiles(tmp.path(), run.files);
        const QMap<QString, QString> before = Contents(tmp.path());
        int call = 0;
        TRenameHooks hooks;
        hooks.Rename = [&](const QString &from, const QString &to, TRenameStatus *status) {
          if (++call == k) {
            status->Error = ERenameError::AccessDenied;
            return false;
          }
          return RenameStep(from, to, status);
        };
        int asked = 0;
        hooks.Ask = [&](const QString &) {
          ++asked;
          return answer;
        };
        const TRenameReport report = RunRenames(Listed(tmp.path(), run.renames), hooks);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(report.LeftOver, QStringList());
        const QMap<QString, QString> now = Contents(tmp.path());
        ASSERT_EQ(now.size(), before.size());
        QStringList sidecars;
        int renamed = 0;
        for (auto it = now.cbegin(); it != now.cend(); ++it) {
          if (it.key().endsWith(".xmp")) continue;
          const QString old = it.value();
          EXPECT_TRUE(it.key() == old || it.key() == run.renames.value(old))
              << old.toStdString() << " ended as " << it.key().toStdString();
          renamed += it.key() != old;
          const QString oldSidecar = QString(old).replace(".png", ".xmp");
          if (!old.endsWith(".png") || !run.files.contains(oldSidecar)) continue;
          const QString sidecar = QString(it.key()).replace(".png", ".xmp");
          EXPECT_EQ(now.value(sidecar), oldSidecar) << "beside " << it.key().toStdString();
          sidecars << sidecar;
        }
        sidecars.sort();
        EXPECT_EQ(now.keys().filter(".xmp"), sidecars) << "a sidecar without its picture";
        if (answer == TRenameAnswer::Retry) {
          EXPECT_EQ(renamed, run.renames.size()) << "not every file took its new name";
        }
        EXPECT_EQ(report.Renamed, renamed);
        EXPECT_EQ(report.Cancelled, answer == TRenameAnswer::Abort);
      }
    }
  }
}

// Pictures take their ".xmp" sidecars along through chains and cycles; a
// raw file and its JPEG share one, which moves when both leave its name and
// is copied while one stays.
TEST(RenameRun, SidecarsFollowTheirPictures) {
  ASSERT_TRUE(RegisterLumivueLoaders());
  const TSidecarRunCase cases[] = {
      {"swap, each with its sidecar",
       {"1_2.png", "2_1.png", "1_2.xmp", "2_1.xmp"},
       {{"1_2.png", "2_1.png"}, {"2_1.png", "1_2.png"}},
       {{"2_1.png", "1_2.png"}, {"2_1.xmp", "1_2.xmp"}, {"1_2.png", "2_1.png"}, {"1_2.xmp", "2_1.xmp"}}},
      {"three-cycle, one sidecar",
       {"1.png", "2.png", "3.png", "2.xmp"},
       {{"1.png", "2.png"}, {"2.png", "3.png"}, {"3.png", "1.png"}},
       {{"2.png", "1.png"}, {"3.png", "2.png"}, {"3.xmp", "2.xmp"}, {"1.png", "3.png"}}},
      {"shift up",
       {"1.png", "2.png", "1.xmp", "2.xmp"},
       {{"1.png", "2.png"}, {"2.png", "3.png"}},
       {{"2.png", "1.png"}, {"2.xmp", "1.xmp"}, {"3.png", "2.png"}, {"3.xmp", "2.xmp"}}},
      {"case only", {"a.png", "a.xmp"}, {{"a.png", "A.png"}}, {{"A.png", "a.png"}, {"A.xmp", "a.xmp"}}},
      {"raw and JPEG together",
       {"a.tif", "a.jpg", "a.xmp"},
       {{"a.tif", "b.tif"}, {"a.jpg", "b.jpg"}},
       {{"b.tif", "a.tif"}, {"b.jpg", "a.jpg"}, {"b.xmp", "a.xmp"}}},
      {"the JPEG alone",
       {"a.tif", "a.jpg", "a.xmp"},
       {{"a.jpg", "b.jpg"}},
       {{"a.tif", "a.tif"}, {"a.xmp", "a.xmp"}, {"b.jpg", "a.jpg"}, {"b.xmp", "a.xmp"}}},
      {"raw and JPEG apart",
       {"a.tif", "a.jpg", "a.xmp"},
       {{"a.tif", "b.tif"}, {"a.jpg", "c.jpg"}},
       {{"b.tif", "a.tif"}, {"b.xmp", "a.xmp"}, {"c.jpg", "a.jpg"}, {"c.xmp", "a.xmp"}}},
      {"a new extension keeps the sidecar",
       {"a.tif", "a.xmp"},
       {{"a.tif", "a.tiff"}},
       {{"a.tiff", "a.tif"}, {"a.xmp", "a.xmp"}}},
  };
  for (const TSidecarRunCase &c : cases) {
    SCOPED_TRACE(c.title);
    QTemporaryDir tmp;
    MakeFiles(tmp.path(), c.files);
    int asked = 0;
    TRenameHooks hooks;
    hooks.Ask = [&](const QString &) {
      ++asked;
      return TRenameAnswer::Abort;
    };
    const TRenameReport report = RunRenames(Listed(tmp.path(), c.renames), hooks);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(report.Listed, c.renames.size()) << "the pictures whose names change, not the sidecars";
    EXPECT_EQ(report.Renamed, report.Listed);
    EXPECT_EQ(Contents(tmp.path()), c.after);
  }
}

// A sidecar name that is taken by a file the run does not move away, or
// that two sidecars are bound for, stops the run before anything moves.
TEST(RenameRun, ASidecarNameTakenStopsThePlan) {
  ASSERT_TRUE(RegisterLumivueLoaders());
  struct TCase {
    const char *title;
    QStringList files;
    QMap<QString, QString> renames;
    const char *question;
  } const cases[] = {
      {"the sidecar of a picture that stays",
       {"a.png", "a.xmp", "b.jpg", "b.xmp"},
       {{"a.png", "b.png"}},
       "\"\u2068a.png\u2069\" cannot be renamed to \"\u2068b.png\u2069\" because \"\u2068b.xmp\u2069\", "
       "the name its sidecar would take, exists already."},
      {"two sidecars for one name",
       {"a.png", "a.xmp", "b.jpg", "b.xmp"},
       {{"a.png", "c.png"}, {"b.jpg", "c.jpg"}},
       "because the sidecar of another file would take the name \"\u2068c.xmp\u2069\" too."},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.title);
    QTemporaryDir tmp;
    MakeFiles(tmp.path(), c.files);
    const QMap<QString, QString> before = Contents(tmp.path());
    QStringList questions;
    TRenameHooks hooks;
    hooks.Ask = [&](const QString &text) {
      questions << text;
      return TRenameAnswer::Abort;
    };
    const TRenameReport report = RunRenames(Listed(tmp.path(), c.renames), hooks);
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions[0].contains(QString::fromUtf8(c.question))) << questions[0].toStdString();
    EXPECT_TRUE(report.Cancelled);
    EXPECT_EQ(Contents(tmp.path()), before);
  }
}

// A file removed while the run is under way: its step fails, Ignore skips it
// and the row waiting for its name; the rest is renamed.
TEST(RenameRun, FileVanishesDuringTheRun) {
  QTemporaryDir tmp;
  MakeFiles(tmp.path(), {"1", "2", "3"});
  const QList<TTreeData> rows = Listed(tmp.path(), {{"1", "2"}, {"2", "3"}, {"3", "4"}});
  TRenameHooks hooks;
  hooks.Rename = [&](const QString &from, const QString &to, TRenameStatus *status) {
    if (from.endsWith(QLatin1String("/2"))) QFile::remove(from);
    return RenameStep(from, to, status);
  };
  QStringList asked;
  hooks.Ask = [&](const QString &text) {
    asked << text;
    return TRenameAnswer::Ignore;
  };
  const TRenameReport report = RunRenames(rows, hooks);
  EXPECT_EQ(asked.size(), 1);
  EXPECT_EQ(report.Renamed, 1);
  EXPECT_EQ(report.Skipped, QStringList({"1"}));
  EXPECT_EQ(Contents(tmp.path()), (QMap<QString, QString>{{"1", "1"}, {"4", "3"}}));
  EXPECT_TRUE(RenameReportText(report, nullptr).contains(QStringLiteral("1 of 3 files have been renamed.")));
}

// The report counts the names that change and the files that really took
// theirs: a row that keeps its name is no rename, and a skipped swap renamed
// nothing.
TEST(RenameRun, ReportCountsOnlyNamesThatChanged) {
  struct TCase {
    const char *title;
    QMap<QString, QString> renames;
    bool failSteps;  // every step fails, and is skipped
    int listed, renamed;
    const char *text;
  } cases[] = {
      {"swap beside an unchanged name",
       {{"x1", "x3"}, {"x3", "x1"}},
       false,
       2,
       2,
       "All 2 files have been renamed."},
      {"skipped swap", {{"x1", "x3"}, {"x3", "x1"}}, true, 2, 0, "0 of 2 files have been renamed."},
      {"one of two skipped", {{"x1", "y1"}, {"x3", "y3"}}, true, 2, 0, "0 of 2 files have been renamed."},
      {"nothing to rename", {}, false, 0, 0, "No file needed a new name."},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.title);
    QTemporaryDir tmp;
    MakeFiles(tmp.path(), {"x1", "x2", "x3"});
    const QMap<QString, QString> before = Contents(tmp.path());
    TRenameHooks hooks;
    hooks.Ask = [](const QString &) { return TRenameAnswer::Ignore; };
    if (c.failSteps)
      hooks.Rename = [](const QString &, const QString &, TRenameStatus *status) {
        if (status) *status = {ERenameError::AccessDenied, EACCES, QStringLiteral("refused by the test")};
        return false;
      };
    const TRenameReport report = RunRenames(Listed(tmp.path(), c.renames), hooks);
    EXPECT_EQ(report.Listed, c.listed);
    EXPECT_EQ(report.Renamed, c.renamed);
    const QString text = RenameReportText(report, nullptr);
    EXPECT_TRUE(text.contains(QLatin1String(c.text))) << text.toStdString();
    EXPECT_EQ(Contents(tmp.path()), c.failSteps ? before : After(before, c.renames));
  }
}

// The write lock switched on for one test, as the program and zeltool have it.
struct TFileAccessOn {
  TFileAccessOn() { FileAccessMutexEnabled = true; }
  ~TFileAccessOn() { FileAccessMutexEnabled = false; }
};

// A step holds the write lock of the file it moves, the one the command
// worker and zeltool hold while they rewrite a photo: it waits, asks after a
// while (Retry waits again), and renames once the writer is done. A file the
// writer replaced meanwhile is not the listed file any more, and is left.
TEST(RenameRun, AStepWaitsForTheWriterOfItsFile) {
  const TFileAccessOn on;
  for (const bool replaces : {false, true}) {
    SCOPED_TRACE(replaces ? "the writer replaces the file" : "the writer only reads");
    QTemporaryDir tmp;
    MakeFiles(tmp.path(), {"x1", "x2"});
    const QList<TTreeData> rows = Listed(tmp.path(), {{"x1", "x2"}, {"x2", "x1"}});
    std::promise<void> holding, letGo;
    auto writer = std::async(std::launch::async, [&] {
      TFileAccessHandle write = BeginFileWrite(tmp.path() + "/x1");
      holding.set_value();
      letGo.get_future().wait();
      if (replaces) {
        EXPECT_TRUE(ReplaceFileContents(tmp.path() + "/x1", "x1 turned"));
      }
    });
    holding.get_future().wait();
    QStringList busy, asked;
    TRenameHooks hooks;
    hooks.LockWaitMs = 20;
    hooks.Busy = [&](const QString &text) {
      if (busy.isEmpty()) letGo.set_value();
      busy << text;
      return TRenameAnswer::Retry;
    };
    hooks.Ask = [&](const QString &text) {
      asked << text;
      return TRenameAnswer::Abort;
    };
    const TRenameReport report = RunRenames(rows, hooks);
    if (busy.isEmpty()) letGo.set_value();
    writer.wait();
    ASSERT_FALSE(busy.isEmpty()) << "the run did not wait for the writer";
    EXPECT_TRUE(busy[0].contains(QStringLiteral("\"\u2068x1\u2069\" is being changed by another program")))
        << busy[0].toStdString();
    if (replaces) {
      EXPECT_TRUE(report.Cancelled);
      ASSERT_EQ(asked.size(), 1);
      EXPECT_TRUE(asked[0].contains(QStringLiteral("\"\u2068x1\u2069\" could not be renamed")))
          << asked[0].toStdString();
      EXPECT_EQ(Contents(tmp.path()), (QMap<QString, QString>{{"x1", "x1 turned"}, {"x2", "x2"}}));
    } else {
      EXPECT_TRUE(asked.isEmpty());
      EXPECT_EQ(report.Renamed, 2);
      EXPECT_EQ(Contents(tmp.path()), (QMap<QString, QString>{{"x1", "x2"}, {"x2", "x1"}}));
    }
  }
}

// The swap of x1 and x2 runs in a process of its own while zeltool turns x1
// (a large photo), held between its read and its write. Whatever order the
// two end up in, no photo is lost and neither reports a success it did not
// have.
TEST(RenameRun, ASwapBesideZeltoolTurningOneOfThePhotosLosesNothing) {
  QTemporaryDir tmp;
  const QString x1 = tmp.path() + "/x1.jpg", x2 = tmp.path() + "/x2.jpg";
  const QSize big(4000, 3000), small(64, 48);
  QProcess rotate;
  for (int attempt = 0;; ++attempt) {
    ASSERT_LT(attempt, 3) << "zeltool turned the photo before it could be held at its write";
    ASSERT_TRUE(MakeNoiseJpeg(x1, big.width(), big.height()));
    ASSERT_TRUE(QImage(small, QImage::Format_RGB32).save(x2, "JPEG"));
    const qint64 size = QFileInfo(x1).size();
    struct stat before {};
    ::stat(QFile::encodeName(x1).constData(), &before);
    rotate.start(QStringLiteral(ZEL_ZELTOOL), {"rotate", x1, "90"});
    ASSERT_TRUE(rotate.waitForStarted());
    struct stat now {};
    if (HoldAfterRead(rotate, size) && ::stat(QFile::encodeName(x1).constData(), &now) == 0 &&
        now.st_ino == before.st_ino)
      break;
    ::kill(pid_t(rotate.processId()), SIGCONT);
    rotate.waitForFinished(60000);
  }
  QProcess rename;
  rename.start(QStringLiteral(ZEL_RENAME_TOOL), {tmp.path(), "x1.jpg=x2.jpg", "x2.jpg=x1.jpg"});
  ASSERT_TRUE(rename.waitForStarted());
  // The swap waits for the turn (where nothing keeps the two apart, it is
  // done at once).
  QByteArray said;
  EXPECT_TRUE(WaitUntil([&] {
    rename.waitForReadyRead(1);
    said += rename.readAllStandardOutput();
    return said.contains("busy") || ProcessEnded(rename.processId());
  }));
  ::kill(pid_t(rotate.processId()), SIGCONT);
  ASSERT_TRUE(rotate.waitForFinished(120000));
  ASSERT_TRUE(rename.waitForFinished(120000));
  said += rename.readAllStandardOutput();
  const bool turned = rotate.exitStatus() == QProcess::NormalExit && rotate.exitCode() == 0;
  const bool swapped = rename.exitStatus() == QProcess::NormalExit && rename.exitCode() == 0;
  const QSize bigNow = turned ? big.transposed() : big;
  EXPECT_EQ(QImageReader(swapped ? x1 : x2).size(), small) << said.constData() << rotate.readAllStandardError().constData();
  EXPECT_EQ(QImageReader(swapped ? x2 : x1).size(), bigNow) << said.constData();
  EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST(RenameRun, SelectionAcrossTwoFolders) {
  QTemporaryDir tmp;
  const QString d1 = tmp.path() + "/one", d2 = tmp.path() + "/two";
  QDir().mkpath(d1);
  QDir().mkpath(d2);
  MakeFiles(d1, {"x_y.jpg", "y_x.jpg"});
  MakeFiles(d2, {"x_y.jpg", "q_r.jpg"});
  TRenameEngine e;
  e.SetSettings(Settings(TRenameMode::Wildcards, QStringLiteral("*_*.jpg"), QStringLiteral("\\2_\\1.jpg")));
  QList<TTreeData> rows = e.ListPaths({d1 + "/x_y.jpg", d1 + "/y_x.jpg", d2 + "/x_y.jpg", d2 + "/q_r.jpg",
                                       d2 + "/missing.jpg"});
  ASSERT_EQ(rows.size(), 4);
  bool dupes = true, illegal = true;
  ASSERT_TRUE(e.ComputeNewNames(rows, &dupes, &illegal));
  EXPECT_FALSE(dupes);  // the same new name in two folders is no duplicate
  ASSERT_TRUE(e.CheckComputed(rows, true).Ok);
  const TRenameReport report = RunRenames(rows, {});
  EXPECT_EQ(report.Renamed, 4);
  EXPECT_EQ(Contents(d1), (QMap<QString, QString>{{"x_y.jpg", "y_x.jpg"}, {"y_x.jpg", "x_y.jpg"}}));
  EXPECT_EQ(Contents(d2), (QMap<QString, QString>{{"y_x.jpg", "x_y.jpg"}, {"r_q.jpg", "q_r.jpg"}}));
}

// The counter numbering in preview order shifts "img1".."img3" up by one: a
// chain that needs the last one moved first.
TEST(RenameRun, NumberingShiftsUp) {
  QTemporaryDir tmp;
  MakeFiles(tmp.path(), {"img1.jpg", "img2.jpg", "img3.jpg", "img10.jpg"});
  TRenameEngine e;
  e.SetSettings(Settings(TRenameMode::Wildcards, QStringLiteral("img*.jpg"), QStringLiteral("img%#=2.jpg")));
  QList<TTreeData> rows = e.ListFolder(tmp.path());
  SortRenameRows(rows, 0, Qt::AscendingOrder);
  ASSERT_TRUE(e.ComputeNewNames(rows));
  const TRenameReport report = RunRenames(rows, {});
  EXPECT_EQ(report.Renamed, 4);
  EXPECT_EQ(Contents(tmp.path()), (QMap<QString, QString>{{"img2.jpg", "img1.jpg"},
                                                          {"img3.jpg", "img2.jpg"},
                                                          {"img4.jpg", "img3.jpg"},
                                                          {"img5.jpg", "img10.jpg"}}));
}

// ---------------------------------------------------------------------------
// Listing and filters

TEST(RenameList, EntriesAndFilters) {
  QTemporaryDir tmp;
  const QString d = tmp.path();
  MakeFiles(d, {"IMG_0001.JPG", "IMG_.JPG", "img_0002.jpg", ".hidden.jpg", "other.png"});
  QDir().mkpath(d + "/IMG_dir.JPG");
  ASSERT_EQ(::mkfifo(QFile::encodeName(d + "/IMG_fifo.JPG").constData(), 0600), 0);
  ASSERT_TRUE(QFile::link(d + "/IMG_0001.JPG", d + "/IMG_link.JPG"));
  ASSERT_TRUE(QFile::link(d + "/nowhere", d + "/IMG_dangling.JPG"));
  TRenameEngine e;
  e.SetSettings(Settings(TRenameMode::Wildcards, QStringLiteral("IMG_*.JPG"), QStringLiteral("*.jpg")));
  auto names = [&] {
    QStringList out;
    for (const TTreeData &r : e.ListFolder(d)) out << r.FOrgName;
    out.sort();
    return out;
  };
  EXPECT_EQ(names(), QStringList({"IMG_0001.JPG", "IMG_link.JPG", "img_0002.jpg"}));
  TRenameSettings s = e.Settings();
  s.Search.clear();
  s.HiddenFiles = true;
  e.SetSettings(s);
  EXPECT_EQ(names(), QStringList({".hidden.jpg", "IMG_.JPG", "IMG_0001.JPG", "IMG_link.JPG", "img_0002.jpg",
                                  "other.png"}));
}

// A sidecar beside its picture is not listed: it goes with the picture. One
// without a picture, or beside a file that is no picture, is.
TEST(RenameList, SidecarsOfPicturesAreLeftOut) {
  ASSERT_TRUE(RegisterLumivueLoaders());
  QTemporaryDir tmp;
  MakeFiles(tmp.path(), {"a.png", "a.xmp", "b.xmp", "c.txt", "c.xmp"});
  TRenameEngine e;
  e.SetSettings(TRenameSettings());
  QStringList names;
  for (const TTreeData &r : e.ListFolder(tmp.path())) names << r.FOrgName;
  names.sort();
  EXPECT_EQ(names, QStringList({"a.png", "b.xmp", "c.txt", "c.xmp"}));
  names.clear();
  for (const TTreeData &r : e.ListPaths({tmp.path() + "/a.png", tmp.path() + "/a.xmp"})) names << r.FOrgName;
  EXPECT_EQ(names, QStringList({"a.png"}));
}

// Names that are not valid UTF-8 ("x\xFF.jpg", "x\xFE.jpg") beside the file
// Qt's text of them names ("x\xEF\xBF\xBD.jpg"): the folder's list holds
// that file once, and a selection holding one of them takes nothing in its
// place.
TEST(RenameList, NamesThatAreNotUtf8AreNotTakenForAnother) {
  QTemporaryDir tmp;
  const QString d = tmp.path();
  TByteNamedEntries odd;
  for (const char *stray : {"x\xFF.jpg", "x\xFE.jpg"}) ASSERT_FALSE(odd.File(d, stray, "stray").isEmpty());
  MakeFiles(d, {QString::fromUtf8("x\uFFFD.jpg")});
  TRenameEngine e;
  e.SetSettings(Settings(TRenameMode::Wildcards, QString(), QString()));
  QStringList names;
  for (const TTreeData &r : e.ListFolder(d)) names << r.FOrgName;
  EXPECT_EQ(names, QStringList{QString::fromUtf8("x\uFFFD.jpg")});
  EXPECT_TRUE(e.ListPaths({FileNameFromBytes(QFile::encodeName(d) + "/x\xFF.jpg")}).isEmpty());
}

TEST(RenameList, SizeAndDateBounds) {
  QTemporaryDir tmp;
  const QString big = tmp.path() + "/big.raw";
  {
    QFile f(big);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(5LL * 1024 * 1024 * 1024));  // sparse: 5 GB without the disk space
  }
  const QDateTime stamp(QDate(2020, 6, 15), QTime(12, 0, 0));
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = stamp.toSecsSinceEpoch();
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(big).constData(), times, 0), 0);

  struct Case {
    const char *title;
    bool useMin;
    qint64 minKB;
    bool useMax;
    qint64 maxKB;
    TDateFilter date;
    qint64 fromSecs, toSecs;  // around the stamp
    bool listed;
  };
  const qint64 kb5g = 5LL * 1024 * 1024;
  const Case cases[] = {
      {"no filter", false, 0, false, 0, TDateFilter::Any, 0, 0, true},
      {"min at size", true, kb5g, false, 0, TDateFilter::Any, 0, 0, true},
      {"min above", true, kb5g + 1, false, 0, TDateFilter::Any, 0, 0, false},
      {"max at size", false, 0, true, kb5g, TDateFilter::Any, 0, 0, true},
      {"max below", false, 0, true, kb5g - 1, TDateFilter::Any, 0, 0, false},
      {"max at the edit's limit", false, 0, true, 99999999, TDateFilter::Any, 0, 0, true},
      {"between around", false, 0, false, 0, TDateFilter::Between, -1, 1, true},
      {"between from the stamp", false, 0, false, 0, TDateFilter::Between, 0, 1, false},
      {"between up to the stamp", false, 0, false, 0, TDateFilter::Between, -1, 0, false},
  };
  for (const Case &c : cases) {
    TRenameSettings s;
    s.UseMinSize = c.useMin;
    s.MinSizeKB = c.minKB;
    s.UseMaxSize = c.useMax;
    s.MaxSizeKB = c.maxKB;
    s.DateFilter = c.date;
    s.Between1 = stamp.addSecs(c.fromSecs);
    s.Between2 = stamp.addSecs(c.toSecs);
    TRenameEngine e;
    e.SetSettings(s);
    EXPECT_EQ(e.ListFolder(tmp.path()).size(), c.listed ? 1 : 0) << c.title;
  }
  // "Within the last": counted back from a fixed now.
  struct Within {
    int n;
    TWithinUnit unit;
    const char *now;
    bool listed;
  };
  const Within within[] = {{1, TWithinUnit::Years, "2021-06-15T11:59:59", true},
                           {1, TWithinUnit::Years, "2021-06-15T12:00:00", false},
                           {2, TWithinUnit::Months, "2020-08-15T11:00:00", true},
                           {2, TWithinUnit::Months, "2020-08-15T12:00:01", false},
                           {3, TWithinUnit::Days, "2020-06-18T11:59:00", true},
                           {3, TWithinUnit::Days, "2020-06-18T12:00:00", false},
                           {1, TWithinUnit::Days, "2020-06-15T11:00:00", false}};
  for (const Within &w : within) {
    TRenameSettings s;
    s.DateFilter = TDateFilter::Within;
    s.Within = w.n;
    s.WithinUnit = w.unit;
    s.Now = QDateTime::fromString(QString::fromLatin1(w.now), Qt::ISODate);
    TRenameEngine e;
    e.SetSettings(s);
    EXPECT_EQ(e.ListFolder(tmp.path()).size(), w.listed ? 1 : 0) << w.n << " " << w.now;
  }
}

}  // namespace

namespace {
// Case-only renames and a swap on FAT, the file system of camera cards,
// which ignores case: run where a FAT image can be made and loop-mounted.
// On a card, where names ignore case: a new letter case renames the file
// itself, and its sidecar with it (never removed as a copy of itself); a
// sidecar another picture still reads keeps serving both under its name.
TEST(RenameRun, CaseOnlyOnFat) {
  ASSERT_TRUE(RegisterLumivueLoaders());
  TCardMount card;
  if (!card.Mounted()) GTEST_SKIP() << card.Why().toStdString();
  const TSidecarRunCase cases[] = {
      {"case only",
       {"a.jpg", "B.JPG", "c.jpg"},
       {{"a.jpg", "A.JPG"}, {"B.JPG", "b.jpg"}},
       {{"A.JPG", "a.jpg"}, {"b.jpg", "B.JPG"}, {"c.jpg", "c.jpg"}}},
      {"swap",
       {"x_y.JPG", "y_x.JPG"},
       {{"x_y.JPG", "y_x.JPG"}, {"y_x.JPG", "x_y.JPG"}},
       {{"x_y.JPG", "y_x.JPG"}, {"y_x.JPG", "x_y.JPG"}}},
      {"case only in a chain", {"a", "b"}, {{"a", "B"}, {"b", "c"}}, {{"B", "a"}, {"c", "b"}}},
      {"a picture and its sidecar",
       {"img_0001.jpg", "img_0001.xmp"},
       {{"img_0001.jpg", "IMG_0001.jpg"}},
       {{"IMG_0001.jpg", "img_0001.jpg"}, {"IMG_0001.xmp", "img_0001.xmp"}}},
      {"the JPEG of a raw file",
       {"img_0002.tif", "img_0002.jpg", "img_0002.xmp"},
       {{"img_0002.jpg", "IMG_0002.jpg"}},
       {{"img_0002.tif", "img_0002.tif"},
        {"IMG_0002.jpg", "img_0002.jpg"},
        {"img_0002.xmp", "img_0002.xmp"}}},
  };
  for (const TSidecarRunCase &c : cases) {
    SCOPED_TRACE(c.title);
    const QString dir = card.Folder() + "/" + QString::fromLatin1(c.title).replace(' ', '_');
    QDir().mkpath(dir);
    MakeFiles(dir, c.files);
    QString asked;
    TRenameHooks hooks;
    hooks.Ask = [&](const QString &text) {
      asked = text;
      return TRenameAnswer::Abort;
    };
    const TRenameReport report = RunRenames(Listed(dir, c.renames), hooks);
    EXPECT_EQ(asked, QString());
    EXPECT_EQ(report.Renamed, report.Listed);
    EXPECT_EQ(Contents(dir), c.after) << "on a card mounted by " << card.How().toStdString();
  }
}
}  // namespace

namespace {

// The run of the next case, in the child: the renames of ZEL_TEST_RENAMES
// ("old=new;old=new") in ZEL_TEST_FOLDER.
void RenameAsTheChild() {
  ASSERT_TRUE(RegisterLumivueLoaders());
  QMap<QString, QString> renames;
  for (const QString &pair : qEnvironmentVariable("ZEL_TEST_RENAMES").split(u';'))
    renames.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
  TRenameHooks hooks;
  hooks.Ask = [](const QString &) { return TRenameAnswer::Abort; };
  RunRenames(Listed(qEnvironmentVariable("ZEL_TEST_FOLDER"), renames), hooks);
}

// A batch rename killed after each of its steps (every rename, flush and
// removal in its folder), the step after the picture's rename among them:
// after the next write in the folder every picture is under its old or its
// new name with its own sidecar beside it (never another's, never none),
// no file is under a temporary or hidden name, and nothing is lost. A
// picture with its sidecar, two pairs swapped, a raw file renamed apart
// from the JPEG that keeps reading its sidecar, and a new letter case; in
// folder (on card when one is given, which fsck checks at the end).
void KillEachStepOfRenames(const QString &folder, TCardMount *card) {
  struct TCase {
    const char *What;
    QStringList Files;  // each holds its own name
    QMap<QString, QString> Renames;
  } const cases[] = {
      {"a picture and its sidecar", {"a.png", "a.xmp"}, {{"a.png", "b.png"}}},
      {"two pairs swapped", {"1.png", "1.xmp", "2.png", "2.xmp"}, {{"1.png", "2.png"}, {"2.png", "1.png"}}},
      {"a raw file renamed apart from its JPEG", {"a.tif", "a.jpg", "a.xmp"}, {{"a.tif", "b.tif"}}},
      {"a new letter case", {"img.png", "img.xmp"}, {{"img.png", "IMG.png"}}},
  };
  int row = 0;
  for (const TCase &c : cases) {
    const std::string what =
        std::string(c.What) + (card ? " on " + card->What().toStdString() : " on the local disk");
    if (card)
      ::testing::Test::RecordProperty(QStringLiteral("%1_card%2")
                                          .arg(card->What().startsWith("FAT") ? "fat" : "exfat")
                                          .arg(row)
                                          .toStdString(),
                                      what);
    ++row;
    QStringList renames;
    for (auto it = c.Renames.cbegin(); it != c.Renames.cend(); ++it) renames << it.key() + '=' + it.value();
    int steps = 0;
    for (int step = 1; step < 100; ++step) {
      SCOPED_TRACE(what + ", killed after step " + std::to_string(step));
      const QString dir = folder + QStringLiteral("/r%1-%2/killed-rename").arg(row).arg(step);
      ASSERT_TRUE(QDir().mkpath(dir));
      MakeFiles(dir, c.Files);
      TStoppedChild run;
      const bool stopped = run.Start({{"ZEL_STOP_AFTER", "*:/killed-rename/"},
                                      {"ZEL_STOP_NTH", QString::number(step)},
                                      {"ZEL_TEST_FOLDER", dir},
                                      {"ZEL_TEST_RENAMES", renames.join(u';')}});
      if (!stopped) {
        EXPECT_TRUE(run.Finish()) << run.Output().constData();
        steps = step - 1;
      } else {
        run.Kill();
      }
      // The next write in the folder.
      QString why;
      ASSERT_TRUE(ReplaceFileContents(dir + "/other.txt", "other", &why)) << why.toStdString();
      QMap<QString, QString> now = Contents(dir);
      now.remove("other.txt");
      QStringList pictures, sidecars;
      for (auto it = now.cbegin(); it != now.cend(); ++it) {
        EXPECT_FALSE(it.key().startsWith('.')) << "hidden: " << it.key().toStdString();
        const QString old = it.value();
        if (it.key().endsWith(".xmp")) {
          sidecars << old;
          continue;
        }
        pictures << old;
        EXPECT_TRUE(it.key() == old || it.key() == c.Renames.value(old))
            << old.toStdString() << " is now " << it.key().toStdString();
        const QString own = TXmpData::SidecarName(old);
        if (c.Files.contains(own)) {
          EXPECT_EQ(now.value(TXmpData::SidecarName(it.key())), own) << "beside " << it.key().toStdString();
        }
      }
      for (const QString &name : c.Files) {
        EXPECT_TRUE((name.endsWith(".xmp") ? sidecars : pictures).contains(name))
            << name.toStdString() << " was lost";
      }
      if (!stopped) break;
    }
    EXPECT_GT(steps, 2) << "the run was not stopped at its steps";
    std::printf("[ MEASURE  ] %s: killed after each of %d steps\n", what.c_str(), steps);
  }
  if (card) {
    QString why;
    EXPECT_TRUE(card->Remount(&why)) << why.toStdString();
  }
}

void KillEachStepOfRenamesOnACard(TCardMount::TKind kind) {
  ASSERT_TRUE(RegisterLumivueLoaders());
  TCardMount card(kind, TCardMount::Fuse);
  ZEL_CARD_OR_SKIP(card);
  KillEachStepOfRenames(card.Folder(), &card);
}

TEST(RenameRun, AKillAtEachStepLeavesEveryPictureWithItsOwnSidecar) {
  if (TStoppedChild::Inside()) return RenameAsTheChild();
  ASSERT_TRUE(RegisterLumivueLoaders());
  QTemporaryDir local;
  KillEachStepOfRenames(local.path(), nullptr);
}

// The same on cards through FUSE.
TEST(RenameRun, AKillAtEachStepOnAFatCardLeavesEveryPictureWithItsOwnSidecar) {
  if (TStoppedChild::Inside()) return RenameAsTheChild();
  KillEachStepOfRenamesOnACard(TCardMount::Fat);
}

TEST(RenameRun, AKillAtEachStepOnAnExFatCardLeavesEveryPictureWithItsOwnSidecar) {
  if (TStoppedChild::Inside()) return RenameAsTheChild();
  KillEachStepOfRenamesOnACard(TCardMount::ExFat);
}

}  // namespace
