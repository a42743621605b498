// EXIF statistics: value texts and fractions, the tally, the file walk and
// the CR2 filter, the counts against exiftool on made and real pictures, and
// the dialog: golden report (Save and Copy), chart, a second analysis, bad
// files, Close during an analysis, and the list's columns and tooltips.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStyle>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QThread>
#include <QToolTip>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>
#include <map>

#include "F_ExifStats.h"
#include "ListTestSupport.h"
#include "ModalWindows.h"
#include "ShownText.h"
#include "TestHelpers.h"
#include "U_ExifStats.h"
#include "U_ExposureFraction.h"
#include "U_LumivueData.h"
#include "U_ZELMetaData.h"
#include "ZELLoaderOrders.h"

// Must stay in the global namespace, where QString lives, because gtest finds the printer by
// argument-dependent lookup. Without it a failed comparison would print the string in gtest's
// generic form instead of as text.
inline void PrintTo(const QString &s, std::ostream *os) {
  *os << '"' << s.toStdString() << '"';
}

namespace {

// The static makes the registration happen once per process, however many tests call this. A
// failed ASSERT leaves this function only; the calling test goes on and fails at its own checks.
void EnsureLoaders() {
  static const bool registered =
      !RegisterLoaderOrder(LumivueLoaderOrder(QString::fromLatin1(TLumivueData::kDefaultLoaders))).isEmpty();
  ASSERT_TRUE(registered);
}

// group header -> caption (case-folded) -> count
using TTally = std::map<QString, std::map<QString, int>>;

// Folds the captions so that two tallies compare equal even if they saw different spellings first.
// A group without items creates no key, so an empty group and an absent one count as the same.
TTally TallyOf(const QList<TExifStatsGroupItems> &groups) {
  TTally t;
  for (const TExifStatsGroupItems &g : groups)
    for (const TExifStatsItem &item : g.Items) t[g.Header][item.Caption.toCaseFolded()] += item.Count;
  return t;
}

// Writes one line per group, such as "Flash: [off]=7 [on]=1", so a failed comparison of two
// tallies can be read side by side.
QString Dump(const TTally &t) {
  QString s;
  for (const auto &[group, items] : t) {
    s += group + QStringLiteral(":");
    for (const auto &[caption, count] : items) s += QStringLiteral(" [%1]=%2").arg(caption).arg(count);
    s += QLatin1Char('\n');
  }
  return s;
}

// A short write counts as failure too, so a test does not go on with a file that lacks some of its
// bytes.
bool Touch(const QString &path, const QByteArray &bytes = "x") {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Waits for the dialog's analysis to end.
bool Analyze(TfrmExifStats &dlg) {
  // The spy has to exist before the click, or an early signal could be missed. Its wait runs the
  // event loop, which the worker's queued calls need to reach the dialog; blocking the thread here
  // would hold them back until the timeout.
  QSignalSpy finished(&dlg, &TfrmExifStats::AnalysisFinished);
  dlg.bt_Start->click();
  return finished.wait(60000);
}

}  // namespace

// ------------------------------------------------------------ value texts

TEST(ExifStatsValues, TextsOfSingleValues) {
  EXPECT_EQ(ApertureText(2.8), "F2.8");
  EXPECT_EQ(ApertureText(11), "F11.0");
  EXPECT_EQ(ApertureText(1.4), "F1.4");
  struct TMp {
    qint64 w, h;
    const char *text;
  };
  // Halves go to the even neighbour, on the exact product.
  const TMp mp[] = {{3500, 3500, "12.2 MP"}, {12345678, 1, "12.3 MP"},   {3450000, 1, "3.4 MP"},
                    {3550000, 1, "3.6 MP"},  {640, 480, "0.3 MP"},       {1, 1, "0.0 MP"},
                    {6000, 4000, "24.0 MP"}, {50000, 50000, "2500.0 MP"}};
  // 3450000 pixels are 34 tenths and a tie, and 34 is even, so the text is 3.4; 3550000 are 35
  // tenths and a tie, so 35 goes up to 36. The last row is 2.5 billion pixels, more than a signed
  // 32-bit product can hold.
  for (const TMp &c : mp)
    EXPECT_EQ(MegapixelsText(c.w, c.h), QString::fromLatin1(c.text)) << c.w << "x" << c.h;
  EXPECT_EQ(ExposureProgramText(0), "Not defined");
  EXPECT_EQ(ExposureProgramText(3), "Aperture priority");
  EXPECT_EQ(ExposureProgramText(8), "Landscape mode");
  // Nine and minus one are the first values outside the table on either side; both must give an
  // empty text rather than read past the array.
  EXPECT_EQ(ExposureProgramText(9), "");
  EXPECT_EQ(ExposureProgramText(-1), "");
  // Zero means there is no value to count, so its text is empty, while 2 and 5 are values without
  // a text of their own and share "Unknown".
  const std::pair<int, const char *> orientations[] = {
      {0, ""}, {1, "Normal"}, {3, "180° CW"}, {6, "90° CCW"}, {8, "90° CW"}, {2, "Unknown"}, {5, "Unknown"}};
  for (const auto &[o, text] : orientations) EXPECT_EQ(OrientationText(o), QString::fromUtf8(text)) << o;
  // The general number formats of focal length (15 digits), shutter speed
  // (5) and subject distance (2).
  EXPECT_EQ(QString::number(50.0, 'g', 15), "50");
  EXPECT_EQ(QString::number(18.5, 'g', 15), "18.5");
  EXPECT_EQ(QString::number(7.965784284662087, 'g', 5), "7.9658");
  // The general format turns to an exponent once the number has more integer digits than the
  // precision: 1234.5 has four and the precision is 2. The subject distances in the pictures below
  // show the same text.
  EXPECT_EQ(QString::number(1234.5, 'g', 2), "1.2e+03");
  EXPECT_EQ(QString::number(0.35, 'g', 2), "0.35");
}

TEST(ExifStatsValues, ExposureFractionsOverTheThirdStops) {
  // Times as cameras store them (1/N, tenths), 1/8000 s to 30 s.
  const std::pair<double, const char *> stops[] = {{1.0 / 8000, "1/8000"},
                                                   {1.0 / 6400, "1/6400"},
                                                   {1.0 / 5000, "1/5000"},
                                                   {1.0 / 4000, "1/4000"},
                                                   {1.0 / 3200, "1/3200"},
                                                   {1.0 / 2500, "1/2500"},
                                                   {1.0 / 2000, "1/2000"},
                                                   {1.0 / 1600, "1/1600"},
                                                   {1.0 / 1250, "1/1250"},
                                                   {1.0 / 1000, "1/1000"},
                                                   {1.0 / 800, "1/800"},
                                                   {1.0 / 640, "1/640"},
                                                   {1.0 / 500, "1/500"},
                                                   {1.0 / 400, "1/400"},
                                                   {1.0 / 320, "1/320"},
                                                   {1.0 / 250, "1/250"},
                                                   {1.0 / 200, "1/200"},
                                                   {1.0 / 160, "1/160"},
                                                   {1.0 / 125, "1/125"},
                                                   {1.0 / 100, "1/100"},
                                                   {1.0 / 80, "1/80"},
                                                   {1.0 / 60, "1/60"},
                                                   {1.0 / 50, "1/50"},
                                                   {1.0 / 40, "1/40"},
                                                   {1.0 / 30, "1/30"},
                                                   {1.0 / 25, "1/25"},
                                                   {1.0 / 20, "1/20"},
                                                   {1.0 / 15, "1/15"},
                                                   {1.0 / 13, "1/13"},
                                                   {1.0 / 10, "1/10"},
                                                   {1.0 / 8, "1/8"},
                                                   {1.0 / 6, "1/6"},
                                                   {1.0 / 5, "1/5"},
                                                   {1.0 / 4, "1/4"},
                                                   {0.3, "3/10"},
                                                   {0.4, "2/5"},
                                                   {0.5, "1/2"},
                                                   {0.6, "3/5"},
                                                   {0.8, "4/5"},
                                                   {1, "1/1"},
                                                   {1.3, "13/10"},
                                                   {1.6, "8/5"},
                                                   {2, "2/1"},
                                                   {2.5, "5/2"},
                                                   {3.2, "16/5"},
                                                   {4, "4/1"},
                                                   {5, "5/1"},
                                                   {6, "6/1"},
                                                   {8, "8/1"},
                                                   {10, "10/1"},
                                                   {13, "13/1"},
                                                   {15, "15/1"},
                                                   {20, "20/1"},
                                                   {25, "25/1"},
                                                   {30, "30/1"},
                                                   {0.004, "1/250"},
                                                   {0.0008298755187, "1/1205"},
                                                   {0.0040000001, "1/250"},
                                                   {0.0039999999, "1/250"}};
  // The table mixes the shapes the fraction can take: 0.3 must become 3/10 and not 1/3, whole
  // seconds keep a denominator of 1, and 1.3 gives 13/10. The last rows add a little noise around
  // 1/250, which must not produce a different fraction.
  for (const auto &[t, text] : stops) EXPECT_EQ(ExposureToFraction(t), QString::fromLatin1(text)) << t;
  // Zero, negative, NaN and infinite times have no fraction. The empty text makes ExifStatsValues
  // leave the group out for that file.
  for (double bad : {0.0, -1.0, std::nan(""), double(INFINITY)})
    EXPECT_EQ(ExposureToFraction(bad), "") << bad;
  // Only the APEX shutter speed: the time is 2^-Tv, not Tv.
  TExifData e;
  // The base-2 logarithm of 250 is about 7.9658, and two to the power of minus that is 1/250 of a
  // second.
  e.FShutterSpeed = std::log2(250.0);
  EXPECT_EQ(ExposureToFraction(ExposureSeconds(e)), "1/250");
  // A negative value stands for a time longer than a second: minus two gives 2^2, so four seconds.
  e.FShutterSpeed = -2;
  EXPECT_EQ(ExposureToFraction(ExposureSeconds(e)), "4/1");
  // The shutter speed is still minus two here, which alone would give 4/1. The result 1/60 shows
  // that an exposure time takes precedence.
  e.FExposureTime = 1.0 / 60;
  EXPECT_EQ(ExposureToFraction(ExposureSeconds(e)), "1/60");
}

TEST(ExifStatsValues, OneFileCountsTheGroupsWhoseConditionHolds) {
  TZELMetaData meta;
  TExifData &e = meta.ExifData();
  // Without EXIF: the extension, the size and the flash (off).
  meta.ImageData().FWidth = 3500;
  meta.ImageData().FHeight = 3500;
  // Exposure program 0 ("Not defined") and the flash count whenever the file loads.
  EXPECT_EQ(ExifStatsValues(meta, QStringLiteral("/p/a.b/IMG.jpeg")),
            (QList<TExifStatsValue>{{esExposureProgram, "Not defined"},
                                    {esFileExtension, ".JPEG"},
                                    {esFlash, "Off"},
                                    {esMegapixels, "12.2 MP"}}));
  // The folder name holds a dot but the file name does not, so the extension drops out. The
  // exposure program, the flash and the megapixels remain.
  EXPECT_EQ(ExifStatsValues(meta, QStringLiteral("/p/a.b/IMG")).size(), 3);
  meta.SetHasEXIF(true);
  e.FFNumber = 2.8;
  e.FShutterSpeed = std::log2(250.0);
  // Outside the range of 0 to 8, so the group must vanish from the values, although program 0 was
  // counted above.
  e.FExposureProgram = 9;
  e.FOrgOrientation = 6;
  // One-digit parts show that no zeros are padded in: the hour becomes "7h", the day "5" and the
  // month "3".
  e.FDateOriginal = QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9));
  e.FSubjectDistance = 3.25;
  const QList<TExifStatsValue> values = ExifStatsValues(meta, QStringLiteral("x.JpG"));
  // Keyed by group because the values come in the order they are added, which is not the order of
  // the groups. Comparing whole maps also proves that groups missing from the expected one were
  // not counted.
  std::map<int, QString> byGroup;
  for (const TExifStatsValue &v : values) byGroup[v.Group] = v.Text;
  const std::map<int, QString> expected = {
      {esAperture, "F2.8"}, {esExposureTime, "1/250"},  {esFileExtension, ".JPG"},
      {esFlash, "Off"},     {esMegapixels, "12.2 MP"},  {esOrientation, "90° CCW"},
      {esHourOfDay, "7h"},  {esDayOfMonth, "5"},        {esMonthOfYear, "3"},
      {esYear, "2024"},     {esShutterSpeed, "7.9658"}, {esSubjectDistance, "3.3"}};
  EXPECT_EQ(byGroup, expected);
}

TEST(ExifStatsValues, TheTallyMergesLetterCaseAndSortsNaturally) {
  TExifStatsCounter c;
  // The three spellings of Canon fold to one value, the blank and the empty text are ignored, and
  // the padded one keeps its spaces. With Nikon that makes three distinct values.
  for (const char *v : {"Canon EOS", "CANON EOS", "canon eos", "  padded ", "   ", "", "Nikon"})
    c.CountValue(esCameraModel, QString::fromLatin1(v));
  for (const char *v : {"F11.0", "F2.8", "F2.8", "F4.0", "f4.0"})
    c.CountValue(esAperture, QString::fromLatin1(v));
  // The numbers just below and just above the valid range are ignored, so the tally has no slot
  // for them and none of the counts below changes.
  c.CountValue(-1, QStringLiteral("x"));
  c.CountValue(esGroupCount, QStringLiteral("x"));
  EXPECT_EQ(c.DistinctCount(esCameraModel), 3);
  const QList<TExifStatsGroupItems> groups = c.SortedGroups();
  ASSERT_EQ(groups.size(), esGroupCount);
  EXPECT_EQ(groups[esCameraModel].Header, "Camera Model");
  // The padded caption sorts first because of its leading space. "Canon EOS" is the spelling seen
  // first, and its count of 3 covers all three.
  EXPECT_EQ(groups[esCameraModel].Items,
            (QList<TExifStatsItem>{{"  padded ", 1}, {"Canon EOS", 3}, {"Nikon", 1}}));
  // Numbers inside the captions compare by value, which puts F11.0 last; compared character by
  // character it would come before F2.8. The lower-case "f4.0" has joined "F4.0".
  EXPECT_EQ(groups[esAperture].Items, (QList<TExifStatsItem>{{"F2.8", 2}, {"F4.0", 2}, {"F11.0", 1}}));
  QStringList headers;
  for (const auto &g : groups) headers << g.Header;
  // Pins the header table to the order of the enumerators, since a swapped pair there would file
  // values under the wrong name without failing to compile.
  EXPECT_EQ(
      headers.join(QLatin1Char('|')),
      "Aperture|Artist|Camera Model|Copyright|Day of the Month|Description|Exposure Time|Exposure Program|"
      "File Extension|Flash|Focal Length|Hour of the Day|ISO Speed|Lens Name|Megapixels|Month of the Year|"
      "Orientation|Shutter Speed|Subject Distance|White Balance|Year");
}

// ------------------------------------------------------------ files

TEST(ExifStatsFiles, TheCr2FilterDropsOnlyADirectNeighbour) {
  struct TCase {
    QStringList in, out;
  };
  // Beyond the cases noted below, the list covers a .JPEG suffix, which the filter does not treat
  // as a JPG, and a JPG in another folder, whose stem differs because it includes the path. The
  // expected lists are in the sorted order the filter leaves behind.
  const TCase cases[] = {
      {{"/a/IMG_1.JPG", "/a/IMG_1.CR2"}, {"/a/IMG_1.CR2"}},
      {{"/a/img_1.jpg", "/a/IMG_1.cr2"}, {"/a/IMG_1.cr2"}},
      // A DNG sorts between the two: the JPG stays.
      {{"/a/IMG_1.JPG", "/a/IMG_1.CR2", "/a/IMG_1.DNG"}, {"/a/IMG_1.CR2", "/a/IMG_1.DNG", "/a/IMG_1.JPG"}},
      {{"/a/IMG_1.CR2", "/a/IMG_2.JPG"}, {"/a/IMG_1.CR2", "/a/IMG_2.JPG"}},
      {{"/a/IMG_1.JPEG", "/a/IMG_1.CR2"}, {"/a/IMG_1.CR2", "/a/IMG_1.JPEG"}},
      {{"/b/IMG_1.JPG", "/a/IMG_1.CR2"}, {"/a/IMG_1.CR2", "/b/IMG_1.JPG"}},
      // Two JPGs differing in case beside one CR2: both go.
      {{"/a/X.jpg", "/a/X.JPG", "/a/X.CR2"}, {"/a/X.CR2"}},
      {{"/a/X.JPG"}, {"/a/X.JPG"}},
      {{}, {}},
  };
  for (const TCase &c : cases) {
    // The filter sorts and removes in place, so it works on a copy and the message can still show
    // the input.
    QStringList files = c.in;
    FilterJpgBesideCr2(files);
    EXPECT_EQ(files, c.out) << c.in.join(QLatin1Char(' ')).toStdString();
  }
}

TEST(ExifStatsFiles, TheWalkSkipsHiddenEntriesAndLinkedFolders) {
  EnsureLoaders();
  QTemporaryDir tmp;
  const QDir d(tmp.path());
  ASSERT_TRUE(d.mkpath("sub/deeper") && d.mkpath(".hidden") && d.mkpath("sub2"));
  // The names are created out of order, and img10 beside img2 tells natural sorting from plain
  // sorting. The two hidden entries are a folder with a picture inside and a dot-file at the top.
  for (const char *name :
       {"img10.jpg", "img2.jpg", "sub/a.jpg", "sub/deeper/b.jpg", ".hidden/c.jpg", ".d.jpg", "sub2/e.jpg"})
    MakeJpeg(d.filePath(QString::fromLatin1(name)), 8, 8);
  ASSERT_TRUE(Touch(d.filePath("notes.txt")));
  ASSERT_TRUE(QFile::link(d.path(), d.filePath("sub/loop")));               // back to the top
  ASSERT_TRUE(QFile::link(d.filePath("sub2/e.jpg"), d.filePath("f.jpg")));  // a linked file counts
  const QString p = d.path() + QLatin1Char('/');
  // The linked file keeps the path of the link, so it sorts as f.jpg ahead of img2.jpg and
  // img10.jpg. The text file is left out as unsupported.
  EXPECT_EQ(CollectExifStatsFiles(d.path(), false, false),
            (QStringList{p + "f.jpg", p + "img2.jpg", p + "img10.jpg"}));
  // Files and folders are sorted together, and a folder's contents appear where its name falls:
  // everything under sub comes before sub2. Had sub/loop been followed, the top folder's files
  // would appear again beneath it.
  EXPECT_EQ(CollectExifStatsFiles(d.path(), true, false),
            (QStringList{p + "f.jpg", p + "img2.jpg", p + "img10.jpg", p + "sub/a.jpg",
                         p + "sub/deeper/b.jpg", p + "sub2/e.jpg"}));
  EXPECT_TRUE(CollectExifStatsFiles(d.filePath("missing"), true, false).isEmpty());
  // With the flag set beforehand, the walk returns ahead of its first entry, so the list is empty
  // although the folder has pictures.
  std::atomic<bool> cancel{true};
  EXPECT_TRUE(CollectExifStatsFiles(d.path(), true, false, &cancel).isEmpty());
}

TEST(ExifStatsFiles, TheFilterWorksOnTheRealRawFile) {
  EnsureLoaders();
  QTemporaryDir tmp;
  const QDir d(tmp.path());
  ASSERT_TRUE(QFile::copy(TestDataFile("CanonRaw.cr2"), d.filePath("IMG_1.CR2")));
  ASSERT_TRUE(QFile::copy(TestDataFile("Canon.jpg"), d.filePath("IMG_1.JPG")));
  ASSERT_TRUE(QFile::copy(TestDataFile("Canon.jpg"), d.filePath("IMG_2.JPG")));
  // Shows that all three files pass the check for supported images. Without this, a CR2 the
  // loaders do not know would make the filtered list below hard to explain.
  const QStringList all = CollectExifStatsFiles(d.path(), false, false);
  ASSERT_EQ(all.size(), 3) << all.join(' ').toStdString();
  EXPECT_EQ(CollectExifStatsFiles(d.path(), false, true),
            (QStringList{d.filePath("IMG_1.CR2"), d.filePath("IMG_2.JPG")}));
  ASSERT_TRUE(QFile::copy(TestDataFile("DNG.dng"), d.filePath("IMG_1.DNG")));
  // Sorted without case, the DNG stands between IMG_1.CR2 and IMG_1.JPG, so they are no longer
  // neighbours and all four files remain.
  EXPECT_EQ(CollectExifStatsFiles(d.path(), false, true).size(), 4);
}

// ------------------------------------------------------------ against exiftool

namespace {

// The tags are arguments passed to exiftool as they stand. A "#" after a tag name makes exiftool
// take the raw number instead of the printed name, as in "-Orientation#=6".
struct TFixture {
  const char *name;
  int w, h;
  QStringList tags;
};

// Pictures made here: f-numbers, times (and only a shutter-speed value),
// models differing in case, blank and padded texts, the orientations, dates.
QList<TFixture> Fixtures() {
  // Each picture has a purpose: a and b carry full sets of tags, b and c tell 1/3 from 0.3, d has
  // a blank artist, and e an orientation without a text of its own. The pictures f and g have a
  // shutter speed but no exposure time, one below and one above a second, and h has no tags at
  // all.
  return {
      {"a.jpg",
       64,
       48,
       {"-FNumber=2.8", "-ExposureTime=1/250", "-Model=Canon EOS", "-DateTimeOriginal=2024:03:05 14:22:00",
        "-Orientation#=1", "-ExifIFD:Flash#=1", "-FocalLength=50", "-ISO=100", "-WhiteBalance#=0",
        "-Artist=Ann"}},
      {"b.jpg",
       48,
       64,
       {"-FNumber=11", "-ExposureTime=1/3", "-Model=CANON EOS", "-Orientation#=6", "-ExifIFD:Flash#=0",
        "-FocalLength=18.5", "-ISO=3200", "-DateTimeOriginal=2023:12:31 23:59:59", "-WhiteBalance#=1"}},
      {"c.jpg",
       30,
       30,
       {"-ExposureTime=0.3", "-Orientation#=8", "-Artist=  Padded  ", "-ExposureProgram#=2"}},
      {"d.jpg", 30, 30, {"-ExposureTime=2", "-Orientation#=3", "-Artist=   ", "-Model=canon eos"}},
      {"e.JPG",
       40,
       30,
       {"-ExposureTime=30", "-Copyright=(c) Me", "-ImageDescription=Sunset", "-SubjectDistance=1234.5",
        "-ExposureProgram#=3", "-Orientation#=2"}},
      {"f.jpg", 30, 40, {"-ShutterSpeedValue=1/250", "-FNumber=2.8"}},
      {"g.jpeg", 30, 40, {"-ShutterSpeedValue=4", "-SubjectDistance=0.35"}},
      {"h.jpg", 20, 20, {}},
  };
}

bool MakeFixtures(const QDir &d) {
  for (const TFixture &f : Fixtures()) {
    const QString path = d.filePath(QString::fromLatin1(f.name));
    // The JPEG writer wants a lower-case suffix; rename afterwards.
    const QString tmp =
        d.filePath(QStringLiteral("tmp_%1.jpg").arg(QString::fromLatin1(f.name).section('.', 0, 0)));
    MakeJpeg(tmp, f.w, f.h, f.w + f.h);
    if (!f.tags.isEmpty() && !ExifTool(QStringList(f.tags) << tmp)) return false;
    // QFile::rename does not overwrite an existing file, so a fixture name already present in the
    // folder makes this fail instead of mixing two pictures.
    if (!QFile::rename(tmp, path)) return false;
  }
  return true;
}

// What exiftool says each file counts, by the rules of the groups.
TTally ExpectedFromExifTool(const QStringList &files) {
  QProcess p;
  // -j asks for JSON, -n for raw numbers instead of printed names, and -G1 puts the group before
  // each key, which is why the lookups below use names such as "ExifIFD:FNumber".
  QStringList args{"-j", "-n", "-G1", "-EXIF:All", "-File:ImageWidth", "-File:ImageHeight"};
  p.start(QStringLiteral("exiftool"), args << files);
  p.waitForFinished(120000);
  // If exiftool fails or runs out of time, the array is empty or incomplete. The tally then lacks
  // values and the comparison in the test fails, so no separate check is needed here.
  const QJsonArray list = QJsonDocument::fromJson(p.readAllStandardOutput()).array();
  // Tallying and formatting go through the same functions as the code under test. What this
  // comparison checks independently is the reading of the tags and the condition of each group.
  TExifStatsCounter counter;
  for (const QJsonValue &entry : list) {
    const QJsonObject o = entry.toObject();
    const auto text = [&o](const char *key) {
      return o.value(QLatin1String(key)).toVariant().toString().trimmed();
    };
    // A tag that is absent converts to 0, so the tests for values above zero also cover missing
    // tags.
    const auto number = [&o](const char *key) { return o.value(QLatin1String(key)).toVariant().toDouble(); };
    const QString file = o.value(QLatin1String("SourceFile")).toString();
    const auto add = [&counter](int group, const QString &v) { counter.CountValue(group, v); };
    if (number("ExifIFD:FNumber") > 0) add(esAperture, QString::asprintf("F%.1f", number("ExifIFD:FNumber")));
    add(esArtist, text("IFD0:Artist"));
    add(esDescription, text("IFD0:ImageDescription"));
    add(esCameraModel, text("IFD0:Model"));
    add(esCopyright, text("IFD0:Copyright"));
    // exiftool gives the shutter-speed value as seconds already (2^-Tv).
    const double shutterSeconds = number("ExifIFD:ShutterSpeedValue");
    const double exposure =
        number("ExifIFD:ExposureTime") > 0 ? number("ExifIFD:ExposureTime") : shutterSeconds;
    if (exposure > 0) add(esExposureTime, ExposureToFraction(exposure));
    const int program = int(number("ExifIFD:ExposureProgram"));
    // A missing program reads as 0 and gives "Not defined", the same as ExifStatsValues counts for
    // a file that says nothing about it.
    add(esExposureProgram, ExposureProgramText(program));
    add(esFileExtension, QLatin1Char('.') + QFileInfo(file).suffix().toUpper());
    // The EXIF flash value is a set of bits, and the lowest one says whether the flash fired. The
    // others, such as the mode, must not turn a flash that did not fire into "On".
    add(esFlash, (int(number("ExifIFD:Flash")) & 1) ? QStringLiteral("On") : QStringLiteral("Off"));
    if (number("ExifIFD:FocalLength") > 0)
      add(esFocalLength, QString::number(number("ExifIFD:FocalLength"), 'g', 15));
    if (number("ExifIFD:ISO") > 0) add(esIsoSpeed, QString::number(int(number("ExifIFD:ISO"))));
    const qint64 w = qint64(number("File:ImageWidth")), h = qint64(number("File:ImageHeight"));
    if (w > 0 && h > 0) add(esMegapixels, MegapixelsText(w, h));
    const int orientation = int(number("IFD0:Orientation"));
    // Numbers outside the valid 1 to 8 become 0, whose text is empty, so they are not counted;
    // passed through, they would count as "Unknown".
    add(esOrientation, OrientationText(orientation >= 1 && orientation <= 8 ? orientation : 0));
    const QDateTime taken =
        QDateTime::fromString(text("ExifIFD:DateTimeOriginal"), QStringLiteral("yyyy:MM:dd HH:mm:ss"));
    if (taken.isValid()) {
      add(esHourOfDay, QStringLiteral("%1h").arg(taken.time().hour()));
      add(esDayOfMonth, QString::number(taken.date().day()));
      add(esMonthOfYear, QString::number(taken.date().month()));
      add(esYear, QString::number(taken.date().year()));
    }
    // The dialog counts a shutter speed only when the APEX value is above zero, which in seconds
    // means less than one. For 1/250 the logarithm gives 7.9658; four seconds would be minus two
    // and is left out.
    if (shutterSeconds > 0 && shutterSeconds < 1)
      add(esShutterSpeed, QString::number(-std::log2(shutterSeconds), 'g', 5));
    if (number("ExifIFD:SubjectDistance") > 0)
      add(esSubjectDistance, QString::number(number("ExifIFD:SubjectDistance"), 'g', 2));
    // Tests for the key itself, because 0 is a real value here and means "Auto". A test for a
    // value above zero would lose it.
    if (o.contains(QLatin1String("ExifIFD:WhiteBalance")))
      add(esWhiteBalance,
          int(number("ExifIFD:WhiteBalance")) == 1 ? QStringLiteral("Manual") : QStringLiteral("Auto"));
  }
  return TallyOf(counter.SortedGroups());
}

}  // namespace

TEST(ExifStatsAgainstExifTool, MadeAndRealPicturesCountAsExifToolReadsThem) {
  // The fixtures are tagged by exiftool and the expected tally is read with it, so nothing can be
  // compared without it.
  if (!HaveExifTool()) GTEST_SKIP() << "exiftool is not installed";
  EnsureLoaders();
  QTemporaryDir tmp;
  const QDir d(tmp.path());
  ASSERT_TRUE(MakeFixtures(d));
  // The real JPEGs beside them, in a folder of their own.
  ASSERT_TRUE(d.mkpath("real"));
  for (const QFileInfo &fi : QDir(TestDataFile(QString())).entryInfoList({"*.jpg"}, QDir::Files))
    ASSERT_TRUE(QFile::copy(fi.filePath(), d.filePath("real/" + fi.fileName())));
  // A truncated and a broken picture: skipped, not counted.
  QFile a(d.filePath("a.jpg"));
  ASSERT_TRUE(a.open(QIODevice::ReadOnly));
  // The first 100 bytes of a real JPEG begin like a picture and then stop, while the other file is
  // one repeated byte without a valid beginning. Together they cover both ways a load can fail.
  ASSERT_TRUE(Touch(d.filePath("truncated.jpg"), a.read(100)));
  ASSERT_TRUE(Touch(d.filePath("broken.jpg"), QByteArray(4000, '\x5a')));

  const QStringList files = CollectExifStatsFiles(d.path(), true, false);
  // The bad files stay in the list given to the analysis, which has to skip them itself. They are
  // removed only from the list exiftool gets, as it may still report some facts about them.
  QStringList good = files;
  good.removeAll(d.filePath("truncated.jpg"));
  good.removeAll(d.filePath("broken.jpg"));
  // Runs on this thread with no cancel flag and an empty progress function; both are optional.
  const TExifStatsWorker::TResult result = TExifStatsWorker::Analyze(files, nullptr, {});
  EXPECT_EQ(result.Loaded, good.size());
  const TTally ours = TallyOf(result.Groups), theirs = ExpectedFromExifTool(good);
  // Compares every group, caption and count at once. Both sides are written out on failure, since
  // the map comparison alone would be hard to read.
  EXPECT_EQ(ours, theirs) << "ours:\n"
                          << Dump(ours).toStdString() << "exiftool:\n"
                          << Dump(theirs).toStdString();
  // The cases that matter, spelled out.
  TTally made;
  {
    QStringList madeFiles;
    for (const TFixture &f : Fixtures()) madeFiles << d.filePath(QString::fromLatin1(f.name));
    made = TallyOf(TExifStatsWorker::Analyze(madeFiles, nullptr, {}).Groups);
  }
  // The pictures a, b and d spell the model in three ways, which count as one value.
  EXPECT_EQ(made["Camera Model"], (std::map<QString, int>{{"canon eos", 3}}));
  // The two at 1/250 are a, from its exposure time, and f, from its shutter speed alone. In the
  // same way 4/1 is derived from g, which has no exposure time either.
  EXPECT_EQ(
      made["Exposure Time"],
      (std::map<QString, int>{{"1/250", 2}, {"1/3", 1}, {"3/10", 1}, {"2/1", 1}, {"30/1", 1}, {"4/1", 1}}));
  EXPECT_EQ(made["Aperture"], (std::map<QString, int>{{"f2.8", 2}, {"f11.0", 1}}));
  // The spaces around the artist of c are gone although the counter does not trim, so they are
  // removed while the file is read. The blank artist of d is not counted at all.
  EXPECT_EQ(made["Artist"], (std::map<QString, int>{{"ann", 1}, {"padded", 1}}));
  // Only five of the eight pictures have an orientation. The "unknown" is e with the value 2; f, g
  // and h lack the tag and add nothing.
  EXPECT_EQ(
      made["Orientation"],
      (std::map<QString, int>{{"normal", 1}, {"90° ccw", 1}, {"90° cw", 1}, {"180° cw", 1}, {"unknown", 1}}));
  // h.jpg has no EXIF: its flash counts as off.
  EXPECT_EQ(made["Flash"], (std::map<QString, int>{{"on", 1}, {"off", 7}}));
  // The extension of e.JPG is already in capitals and joins the six written in small letters,
  // while .jpeg stays a value of its own.
  EXPECT_EQ(made["File Extension"], (std::map<QString, int>{{".jpg", 7}, {".jpeg", 1}}));
  // Only f counts: the four seconds of g correspond to minus two, which is not above zero.
  EXPECT_EQ(made["Shutter Speed"], (std::map<QString, int>{{"7.9658", 1}}));
  EXPECT_EQ(made["Subject Distance"], (std::map<QString, int>{{"1.2e+03", 1}, {"0.35", 1}}));
  EXPECT_EQ(made["Hour of the Day"], (std::map<QString, int>{{"14h", 1}, {"23h", 1}}));
}

// ------------------------------------------------------------ the worker

TEST(ExifStatsWorker, StopEndsTheAnalysisBeforeTheNextFile) {
  EnsureLoaders();
  QTemporaryDir tmp;
  const QDir d(tmp.path());
  for (int i = 0; i < 300; ++i) MakeJpeg(d.filePath(QStringLiteral("p%1.jpg").arg(i)), 16, 16, i);
  TExifStatsWorker worker;
  // Atomic because the callbacks write these on the worker thread while the test reads them here.
  std::atomic<int> progress{0}, collected{-1};
  std::atomic<bool> finished{false}, cancelled{false}, holding{true};
  worker.OnCollected = [&](int n) { collected = n; };
  // The third file holds the worker until Stop has been asked, so the files
  // read after it do not depend on how fast this thread wakes up (a deadline
  // lets a test that never stops it end).
  worker.OnProgress = [&](int done) {
    // Stored before the hold below, so that the test's wait can see the third file and go on to
    // call Stop. The other way round, both threads would wait until the deadline.
    progress = done;
    // The second run must not be held, since nobody asks it to stop until it has ended; holding is
    // false by then and the third file passes straight through.
    if (done != 3 || !holding) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!worker.StopAsked() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  };
  worker.OnFinished = [&](const TExifStatsWorker::TResult &r) {
    // Written before finished, so whoever sees finished set also sees this run's result.
    cancelled = r.Cancelled;
    finished = true;
  };
  // The worker's own thread brings both waits below to an end.
  const auto waitUntil = [](const auto &done) {
    // Waits by polling rather than in an event loop, because the callbacks run directly on the
    // worker thread. The condition is evaluated once more on return, so one met right at the
    // deadline still counts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    return done();
  };
  worker.Start(d.path(), false, false);
  // The second half of the condition ends the wait at once if the worker finishes early, for
  // example because no file loads. The checks below then fail without a minute of waiting.
  EXPECT_TRUE(waitUntil([&] { return progress >= 3 || finished; })) << "the worker read no third file";
  // Read before Stop is called, while the worker is held in the callback of the third file, so
  // this is normally 3.
  const int atStop = progress;
  worker.Stop();
  holding = false;
  EXPECT_FALSE(worker.Running());
  // The number of files is reported when the walk is complete and before any is loaded, so a stop
  // during the loading leaves it at 300.
  EXPECT_EQ(collected, 300);
  // The final callback also comes after a stop, with the result marked as cancelled. Stop has
  // joined the thread, so it has been made by now.
  EXPECT_TRUE(finished);
  EXPECT_TRUE(cancelled);
  // At most the file in hand when Stop was asked finishes.
  EXPECT_LE(progress, atStop + 1);
  EXPECT_LT(progress, 300);
  // A new start after a stop runs to the end.
  progress = 0;
  // Without this reset the wait below would return at once on the first run's value.
  finished = false;
  worker.Start(d.path(), false, false);
  EXPECT_TRUE(waitUntil([&] { return finished.load(); })) << "the second run did not end";
  // Joins the thread before the last checks. The flag it sets comes too late to matter, as the
  // result was handed over before finished was set, so cancelled stays false.
  worker.Stop();
  EXPECT_EQ(progress, 300);
  EXPECT_FALSE(cancelled);
}

// ------------------------------------------------------------ the dialog

namespace {

// The order of the members matters, since they are built from top to bottom and destroyed in
// reverse. The home is in place before the dialog is built and outlasts it, and dir can be
// initialised only after tmp.
struct TDialogFixture {
  TScopedXdgHome home;
  QTemporaryDir tmp;
  QDir dir{tmp.path()};
  TfrmExifStats dlg;
  TDialogFixture() {
    EnsureLoaders();
    dlg.show();
  }
};

}  // namespace

TEST(ExifStatsDialog, StartsEmptyAndRefusesAMissingFolder) {
  TDialogFixture f;
  EXPECT_EQ(f.dlg.objectName(), "frmExifStats");
  EXPECT_EQ(f.dlg.windowTitle(), "EXIF Statistics");
  EXPECT_EQ(f.dlg.minimumSize(), QSize(450, 480));
  EXPECT_FALSE(f.dlg.bt_Copy->isEnabled());
  EXPECT_FALSE(f.dlg.bt_Save->isEnabled());
  EXPECT_FALSE(f.dlg.PageControl1->isTabVisible(1));
  EXPECT_FALSE(f.dlg.lb_debug->isVisible());
  // The list holds a row for each group from the start, even with nothing counted. Groups without
  // values are hidden later rather than removed.
  EXPECT_EQ(f.dlg.lv_Properties->topLevelItemCount(), esGroupCount);
  EXPECT_FALSE(f.dlg.cb_Subfolders->isChecked());
  EXPECT_FALSE(f.dlg.cb_Filter->isChecked());
  EXPECT_TRUE(f.dlg.bt_Start->isDefault());
  QString shown;
  f.dlg.ed_Path->setText(f.dir.filePath("missing"));
  // The click does not return while the message box is open, so the second function has to read
  // the box and close it from within. The texts are copied out because the box may be gone
  // afterwards.
  WithModal<QMessageBox>([&] { f.dlg.bt_Start->click(); },
                         [&shown](QMessageBox &box) {
                           shown = box.text() + QLatin1Char('|') + box.windowTitle();
                           box.accept();
                         });
  EXPECT_EQ(shown, "Please specify a valid path.|Tenvaro Lumivue");
  EXPECT_FALSE(f.dlg.Analyzing());
}

TEST(ExifStatsDialog, AnalysisReportChartAndASecondRun) {
  if (!HaveExifTool()) GTEST_SKIP() << "exiftool is not installed";
  TDialogFixture f;
  ASSERT_TRUE(f.dir.mkpath("one") && f.dir.mkpath("two"));
  MakeJpeg(f.dir.filePath("one/x.jpg"), 64, 48);
  ASSERT_TRUE(ExifTool({"-FNumber=2.8", "-ExposureTime=1/250", "-Model=Canon EOS", "-ExifIFD:Flash#=1",
                        "-DateTimeOriginal=2024:03:05 14:22:00", f.dir.filePath("one/x.jpg")}));
  MakeJpeg(f.dir.filePath("one/y.jpg"), 48, 64);
  ASSERT_TRUE(
      ExifTool({"-FNumber=11", "-Model=CANON EOS", "-ExifIFD:Flash#=0", f.dir.filePath("one/y.jpg")}));
  // The broken file is collected by its name and therefore counts among the files and in the
  // progress maximum, but it adds nothing to the tally. Both checks below expect 3, while the
  // report counts two pictures.
  ASSERT_TRUE(Touch(f.dir.filePath("one/broken.jpg"), QByteArray(500, 'q')));
  f.dlg.ed_Path->setText(f.dir.filePath("one"));
  ASSERT_TRUE(Analyze(f.dlg));
  EXPECT_EQ(f.dlg.Files().size(), 3);
  EXPECT_TRUE(f.dlg.bt_Copy->isEnabled());
  EXPECT_TRUE(f.dlg.PageControl1->isTabVisible(1));
  EXPECT_EQ(f.dlg.ProgressBar1->maximum(), 3);

  // The report, byte for byte, as Save writes it and as Copy puts it.
  const QString golden =
      QStringLiteral(
          "Path: %1\n\nAperture\n--------\nF2.8\t\t1\nF11.0\t\t1\n\nCamera Model\n------------\nCanon "
          "EOS\t\t2\n"
          "\nDay of the Month\n----------------\n5\t\t1\n\nExposure Time\n-------------\n1/250\t\t1\n"
          "\nExposure Program\n----------------\nNot defined\t\t2\n\nFile "
          "Extension\n--------------\n.JPG\t\t2\n"
          "\nFlash\n-----\nOff\t\t1\nOn\t\t1\n\nHour of the Day\n---------------\n14h\t\t1\n"
          "\nMegapixels\n----------\n0.0 MP\t\t2\n\nMonth of the Year\n-----------------\n3\t\t1\n"
          "\nYear\n----\n2024\t\t1\n")
          .arg(f.dir.filePath("one"));
  const QString saved = f.dir.filePath("report.txt");
  ASSERT_TRUE(f.dlg.SaveReport(saved));
  QFile file(saved);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(file.readAll()), golden);
  f.dlg.AskSaveFileName = [&] { return f.dir.filePath("via button.txt"); };
  f.dlg.bt_Save->click();
  EXPECT_TRUE(QFile::exists(f.dir.filePath("via button.txt")));
  f.dlg.bt_Copy->click();
  // The clipboard text differs from the saved file in two ways: it has no line end after the last
  // line, and its lines are separated by a carriage return and a line feed.
  QString copied = golden;
  copied.chop(1);
  EXPECT_EQ(QApplication::clipboard()->text(), copied.replace(QLatin1Char('\n'), QStringLiteral("\r\n")));

  // The chart: the first category when the tab opens, one bar per item.
  EXPECT_EQ(f.dlg.cb_Category->currentIndex(), -1);
  // Only groups with at least one value are offered. In the report above these are eleven, from
  // Aperture to Year.
  EXPECT_EQ(f.dlg.cb_Category->count(), 11);
  // Opening the tab is what selects the first category; until then the box has no selection.
  f.dlg.PageControl1->setCurrentIndex(1);
  EXPECT_EQ(f.dlg.cb_Category->currentText(), "Aperture");
  QChart *chart = f.dlg.ExifChart->chart();
  EXPECT_EQ(chart->title(), "Aperture");
  ASSERT_EQ(chart->series().size(), 1);
  auto *series = qobject_cast<QBarSeries *>(chart->series().first());
  ASSERT_TRUE(series && series->count() == 1);
  EXPECT_EQ(series->barSets().first()->count(), 2);
  // The brush must carry a gradient and not a plain colour, as the pointer is null otherwise.
  const QGradient *gradient = series->barSets().first()->brush().gradient();
  ASSERT_TRUE(gradient);
  EXPECT_EQ(gradient->stops().last().second, QColor(0, 64, 128));
  f.dlg.cb_Category->setCurrentText("Flash");
  EXPECT_EQ(chart->title(), "Flash");
  EXPECT_EQ(qobject_cast<QBarSeries *>(chart->series().first())->barSets().first()->at(1), 1);
  // Hovering a bar tells its share of the total.
  f.dlg.resize(800, 600);
  QCoreApplication::processEvents();
  // Bar positions count from 0 and bars are centred on them, so 1 is the second bar, "On". Its
  // height is 1, and 0.5 aims at its middle.
  const QPointF bar = chart->mapToPosition(QPointF(1, 0.5), chart->series().first());
  const QPoint atBar = f.dlg.ExifChart->mapFromScene(bar);
  QSignalSpy hovered(chart->series().first(), SIGNAL(hovered(bool, int, QBarSet *)));
  // Two moves, the second a few pixels below the first, so the scene sees the pointer travel
  // across the bar as a real mouse would.
  for (const QPoint &at : {atBar - QPoint(0, 5), atBar}) {
    QMouseEvent move(QEvent::MouseMove, at, f.dlg.ExifChart->viewport()->mapToGlobal(at), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(f.dlg.ExifChart->viewport(), &move);
  }
  EXPECT_GT(hovered.count(), 0);
  // One of the two pictures fired its flash: 1 of a total of 2 is 50 percent.
  EXPECT_EQ(QToolTip::text(), "50 %");
  // Zooms in first, so that the button has something to undo.
  chart->zoomIn();
  f.dlg.bt_ResetChart->click();
  EXPECT_FALSE(chart->isZoomed());

  // A second analysis: a folder without pictures hides the chart again...
  f.dlg.ed_Path->setText(f.dir.filePath("two"));
  // An analysis that finds no files still ends with its signal. What the first run left behind
  // must be gone: the chart tab, the buttons and the categories.
  ASSERT_TRUE(Analyze(f.dlg));
  EXPECT_FALSE(f.dlg.PageControl1->isTabVisible(1));
  EXPECT_FALSE(f.dlg.bt_Save->isEnabled());
  EXPECT_EQ(f.dlg.cb_Category->count(), 0);
  // ...and one picture without EXIF lists only what it has.
  MakeJpeg(f.dir.filePath("two/z.jpg"), 20, 20);
  // The path is unchanged, so this also shows that a new run reads the folder again and finds the
  // added picture.
  ASSERT_TRUE(Analyze(f.dlg));
  QStringList categories;
  for (int i = 0; i < f.dlg.cb_Category->count(); ++i) categories << f.dlg.cb_Category->itemText(i);
  // These are the groups that count without any EXIF: program 0 reads as "Not defined", the flash
  // as off, and the others come from the file name and the picture's size.
  EXPECT_EQ(categories, (QStringList{"Exposure Program", "File Extension", "Flash", "Megapixels"}));
  // All groups stay in the tree, so the visible ones have to be counted. They must match the four
  // categories above.
  int visibleGroups = 0;
  for (int i = 0; i < f.dlg.lv_Properties->topLevelItemCount(); ++i)
    visibleGroups += !f.dlg.lv_Properties->topLevelItem(i)->isHidden();
  EXPECT_EQ(visibleGroups, 4);

  // A new showing starts empty again.
  f.dlg.hide();
  // Set while the dialog is hidden because the function is asked at each showing, so the new
  // answer takes effect with the next one.
  f.dlg.DebugMode = [] { return true; };
  f.dlg.show();
  EXPECT_FALSE(f.dlg.bt_Copy->isEnabled());
  EXPECT_TRUE(f.dlg.lb_debug->isVisible());
  // With no groups filled, the report is just its first line with the path.
  EXPECT_TRUE(f.dlg.BuildReport().size() == 1);
}

// The chart's labels are the pictures' values, which are the camera's and
// the photographer's texts: shown as written, whatever markup they spell,
// and no file they name is read.
TEST(ExifStatsDialog, ChartLabelsShowTheValuesAsWritten) {
  if (!HaveExifTool()) GTEST_SKIP() << "exiftool is not installed";
  TDialogFixture f;
  const QString probe = WriteProbe(f.dir.path());
  ASSERT_FALSE(probe.isEmpty());
  // The watch starts before the pictures are analysed and drawn, so that an opening of the probe
  // at any stage is noticed.
  TOpenWatch watch(probe);
  ASSERT_TRUE(watch.Valid());
  ASSERT_TRUE(f.dir.mkpath("pictures"));
  const QString markupPicture = QStringLiteral("<img src=\"%1\">").arg(probe);
  // Each model would look different if read as markup: a tag would disappear, the image would be
  // fetched, the entity would turn into "<", and the lone ampersand tests the escaping itself.
  const QStringList models = {"<b>x", markupPicture, "a&lt;b", "Tom & Jerry"};
  for (int i = 0; i < models.size(); ++i) {
    const QString file = f.dir.filePath(QStringLiteral("pictures/%1.jpg").arg(i));
    MakeJpeg(file, 32, 24, i);
    ASSERT_TRUE(ExifTool({"-Model=" + models[i], file}));
  }
  f.dlg.ed_Path->setText(f.dir.filePath("pictures"));
  ASSERT_TRUE(Analyze(f.dlg));
  f.dlg.resize(900, 700);
  f.dlg.PageControl1->setCurrentIndex(1);
  f.dlg.cb_Category->setCurrentText("Camera Model");
  ASSERT_EQ(f.dlg.ExifChart->chart()->title(), "Camera Model");
  // The chart lays its labels out as it is drawn.
  QStringList shown;
  // Grabbing the dialog forces it to be drawn, which lays out the labels. The axis title "Value"
  // among the texts is taken as the sign that this has happened, and the list is rebuilt on every
  // try.
  const auto labels = [&] {
    f.dlg.grab();
    shown.clear();
    for (const QGraphicsItem *item : f.dlg.ExifChart->scene()->items())
      if (const auto *text = dynamic_cast<const QGraphicsTextItem *>(item))
        if (!text->toPlainText().isEmpty()) shown << text->toPlainText();
    return shown.contains("Value");
  };
  EXPECT_TRUE(QTest::qWaitFor(labels, kExpectedWithinMs)) << shown.join('|').toStdString();
  // A label too long for its place is cut, its start shown as written.
  for (const QString &model : models) {
    // A cut label must have more than eight characters, so at least six remain in front of the
    // dots. A shorter rest would fit too many models to prove anything.
    const bool found = std::any_of(shown.begin(), shown.end(), [&](const QString &label) {
      return label == model ||
             (label.endsWith("...") && label.size() > 8 && model.startsWith(label.chopped(3)));
    });
    EXPECT_TRUE(found) << model.toStdString() << " not in " << shown.join('|').toStdString();
  }
  // Checked last, after the labels were drawn, since reading the image would happen at that point
  // at the latest.
  EXPECT_FALSE(watch.Opened()) << "the probe was read";
}

TEST(ExifStatsDialog, SubfoldersOnlyWhenAsked) {
  TDialogFixture f;
  ASSERT_TRUE(f.dir.mkpath("sub"));
  MakeJpeg(f.dir.filePath("a.jpg"), 10, 10);
  MakeJpeg(f.dir.filePath("sub/b.jpg"), 10, 10);
  f.dlg.ed_Path->setText(f.dir.path());
  ASSERT_TRUE(Analyze(f.dlg));
  // The default leaves subfolders out, so sub/b.jpg must be missing here. With the box ticked, the
  // second run has to list it after a.jpg.
  EXPECT_EQ(f.dlg.Files(), QStringList{f.dir.filePath("a.jpg")});
  f.dlg.cb_Subfolders->setChecked(true);
  ASSERT_TRUE(Analyze(f.dlg));
  EXPECT_EQ(f.dlg.Files(), (QStringList{f.dir.filePath("a.jpg"), f.dir.filePath("sub/b.jpg")}));
}

TEST(ExifStatsDialog, CloseDuringAnAnalysisStopsTheWorker) {
  TDialogFixture f;
  for (int i = 0; i < 400; ++i) MakeJpeg(f.dir.filePath(QStringLiteral("p%1.jpg").arg(i)), 16, 16, i);
  f.dlg.ed_Path->setText(f.dir.path());
  // 20 ms a file: the analysis cannot end before Close however fast the
  // machine reads, and Close waits for one file at most.
  f.dlg.AfterEachFile = [] { QThread::msleep(20); };
  // Created before the start, so that even a signal sent during the closing would be counted.
  QSignalSpy finished(&f.dlg, &TfrmExifStats::AnalysisFinished);
  f.dlg.bt_Start->click();
  EXPECT_TRUE(f.dlg.Analyzing());
  // Waits until one file has been reported, so that Close meets a worker in the middle of its
  // files and not one still walking the folder. The time limit keeps a stuck analysis from hanging
  // the test.
  QElapsedTimer waited;
  waited.start();
  while (f.dlg.ProgressBar1->value() == 0 && waited.elapsed() < 30000) QTest::qWait(1);
  ASSERT_GT(f.dlg.ProgressBar1->value(), 0);
  f.dlg.bt_Close->click();
  EXPECT_FALSE(f.dlg.Analyzing());
  EXPECT_FALSE(f.dlg.isVisible());
  // Runs the event loop for a moment to deliver calls the worker queued before it stopped. None of
  // them may bring up the signal or enable the buttons of the closed dialog.
  QTest::qWait(50);
  EXPECT_EQ(finished.count(), 0);
  EXPECT_FALSE(f.dlg.bt_Copy->isEnabled());
  // Started again and left running: the destructor stops it.
  f.dlg.show();
  f.dlg.bt_Start->click();
}

// The list as wide as the dialog: the values take what the counts leave, so
// a camera model shows whole where it fits; a value longer than the list
// shows whole in its tooltip, as plain text; a value shown whole has none.
TEST(ExifStatsDialog, ValuesTakeTheWidthAndACutValueShowsInItsTooltip) {
  if (!HaveExifTool()) GTEST_SKIP() << "exiftool is not installed";
  TDialogFixture f;
  const QString model = QStringLiteral("Canon EOS DIGITAL REBEL XTi");
  const QString description = QStringLiteral(
      "<b>Sunset</b> & the harbour seen from the old lighthouse on the northern cape, "
      "with the fishing boats coming home and the gulls over the breakwater, late in August");
  MakeJpeg(f.dir.filePath("x.jpg"), 64, 48);
  ASSERT_TRUE(ExifTool(
      {"-Model=" + model, "-ImageDescription=" + description, "-ISO=1600", f.dir.filePath("x.jpg")}));
  f.dlg.resize(760, 600);
  f.dlg.ed_Path->setText(f.dir.path());
  ASSERT_TRUE(Analyze(f.dlg));
  QTreeWidget *list = f.dlg.lv_Properties;
  QWidget *view = list->viewport();
  // The window system may apply the new size later, so the width is awaited before any column is
  // measured.
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->width() > 600; }, kExpectedWithinMs)) << view->width();
  // The values are children of the group rows, hence the recursive search. It looks in the first
  // column, where the captions are.
  const auto itemOf = [&](const QString &caption) -> QTreeWidgetItem * {
    const auto found = list->findItems(caption, Qt::MatchExactly | Qt::MatchRecursive, 0);
    return found.isEmpty() ? nullptr : found.first();
  };
  QTreeWidgetItem *modelItem = itemOf(model), *descriptionItem = itemOf(description);
  ASSERT_TRUE(modelItem && descriptionItem);
  // The two columns share the list's width, the counts whole.
  EXPECT_GE(list->columnWidth(0) + list->columnWidth(1), view->width() - 1)
      << list->columnWidth(0) << " + " << list->columnWidth(1) << " of " << view->width();
  EXPECT_GE(list->columnWidth(1), 60);
  // Qt's styles leave this margin on each side of an item's text, so the space needed is the
  // text's width plus twice the margin.
  const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
  // Intersects the item's row with the column to get the room the text really has. For the first
  // column this excludes the indentation in front of a child row, which the column width alone
  // would include.
  const auto textFits = [&](QTreeWidgetItem *item, int column) {
    return list->fontMetrics().horizontalAdvance(item->text(column)) + 2 * margin <=
           list->visualItemRect(item)
               .intersected(
                   QRect(list->columnViewportPosition(column), 0, list->columnWidth(column), view->height()))
               .width();
  };
  EXPECT_TRUE(textFits(modelItem, 0)) << "the camera model is cut";
  EXPECT_TRUE(textFits(modelItem, 1));
  EXPECT_FALSE(textFits(descriptionItem, 0));

  // Tooltips where the pointer rests.
  const auto tooltipAt = [&](QTreeWidgetItem *item) {
    // A tooltip does not vanish at once when hidden, so its end is awaited. Otherwise one left
    // from an earlier call could be taken for the answer to this one.
    QToolTip::hideText();
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, kExpectedWithinMs));
    const QPoint at = list->visualItemRect(item).center();
    // Sends the event Qt creates when the pointer rests over the widget. It goes to the viewport
    // because that is the widget under the pointer in a scrolling list.
    QHelpEvent help(QEvent::ToolTip, at, view->mapToGlobal(at));
    QApplication::sendEvent(view, &help);
    if (!QToolTip::isVisible()) return QString();
    // The tooltip may hold its text in escaped form. Reading it as HTML and back gives what the
    // user sees, and a "<b>" treated as markup would be missing from it.
    QTextDocument shown;
    shown.setHtml(QToolTip::text());
    return shown.toPlainText();
  };
  EXPECT_EQ(tooltipAt(descriptionItem), description);
  // The model fits its column, so no tooltip may appear; the helper returns a null string in that
  // case, which compares equal to an empty one.
  EXPECT_EQ(tooltipAt(modelItem), QString());
  // Narrowed to its least, the columns still share what there is.
  f.dlg.resize(f.dlg.minimumSize());
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->width() < 450; }, kExpectedWithinMs));
  // At the smallest size the counts keep at least 60 pixels, so it is the column of values that
  // gives way.
  EXPECT_GE(list->columnWidth(0) + list->columnWidth(1), view->width() - 1);
  EXPECT_GE(list->columnWidth(1), 60);
  QToolTip::hideText();
}

// The chart's bar labels show whole at the dialog's own size, however many
// bars (apertures from F1.4 to F22, a camera's long name); at its least
// size they still show, where a long one may be cut.
TEST(ExifStatsDialog, BarLabelsShowWholeAtTheDialogsSize) {
  if (!HaveExifTool()) GTEST_SKIP() << "exiftool is not installed";
  TDialogFixture f;
  // Twelve different apertures make twelve narrow bars with short labels, while the three models
  // make few bars with long ones. The two cases strain the fitting of the labels in different
  // ways.
  const QStringList apertures = {"1.4", "1.8", "2", "2.8", "3.5", "4", "5.6", "6.3", "8", "11", "16", "22"};
  const QStringList models = {"Canon EOS 5D Mark IV", "NIKON D850", "ILCE-7RM3"};
  for (int i = 0; i < apertures.size(); ++i) {
    const QString file = f.dir.filePath(QStringLiteral("p%1.jpg").arg(i));
    MakeJpeg(file, 32, 24, i);
    ASSERT_TRUE(ExifTool({"-FNumber=" + apertures[i], "-Model=" + models[i % models.size()], file}));
  }
  f.dlg.ed_Path->setText(f.dir.path());
  ASSERT_TRUE(Analyze(f.dlg));
  f.dlg.PageControl1->setCurrentIndex(1);
  // The labels of the chart's value axis as it draws them.
  const auto labels = [&] {
    f.dlg.grab();
    QStringList shown;
    const QStringList axisTitles = {"Value", "Count"};
    for (const QGraphicsItem *item : f.dlg.ExifChart->scene()->items())
      if (const auto *text = dynamic_cast<const QGraphicsTextItem *>(item))
        if (text->isVisible() && !text->toPlainText().isEmpty()) shown << text->toPlainText();
    return shown;
  };
  // Accepts three dots as well as the single ellipsis character, so the check does not depend on
  // which of them the chart uses to shorten a label.
  const auto cut = [](const QString &label) {
    return label.endsWith(QStringLiteral("...")) || label.endsWith(QChar(0x2026));
  };
  struct {
    const char *Category;
    QStringList Values;
  } categories[] = {{"Aperture", {}}, {"Camera Model", models}};
  // Builds the captions from the numbers in the form the dialog shows, so "2" becomes "F2.0" and
  // "11" becomes "F11.0".
  for (const QString &a : apertures)
    categories[0].Values << QStringLiteral("F%1").arg(a.toDouble(), 0, 'f', 1);
  for (const auto &c : categories) {
    SCOPED_TRACE(c.Category);
    f.dlg.cb_Category->setCurrentText(QLatin1String(c.Category));
    ASSERT_EQ(f.dlg.ExifChart->chart()->title(), QLatin1String(c.Category));
    // The dialog's own size, then its least.
    f.dlg.resize(760, 600);
    QStringList shown;
    // Every value must appear whole at this size. The labels are read again on each try, because
    // the layout may need more than one round of events after a change of size.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          shown = labels();
          return std::all_of(c.Values.begin(), c.Values.end(),
                             [&](const QString &v) { return shown.contains(v); });
        },
        kExpectedWithinMs))
        << shown.join(u'|').toStdString();
    f.dlg.resize(f.dlg.minimumSize());
    QCoreApplication::processEvents();
    shown = labels();
    // Counts the labels shown whole at the smallest size. At least half are required: six of the
    // twelve apertures, and one of the three models, as the division drops the remainder.
    const int whole = int(
        std::count_if(c.Values.begin(), c.Values.end(), [&](const QString &v) { return shown.contains(v); }));
    EXPECT_GE(whole, int(c.Values.size()) / 2) << shown.join(u'|').toStdString();
    EXPECT_FALSE(std::all_of(shown.begin(), shown.end(), cut)) << shown.join(u'|').toStdString();
  }
}

// A value with line breaks and escape sequences (a two-line artist, a
// description that clears a terminal) is one row of the report, Copy and
// Save alike, its control characters written as escapes: every row of a
// group ends with its count.
TEST(ExifStatsDialog, EachValueIsOneRowOfTheReportWithItsControlCharactersEscaped) {
  if (!HaveExifTool()) GTEST_SKIP() << "exiftool is not installed";
  TDialogFixture f;
  ASSERT_TRUE(f.dir.mkpath("pictures"));
  // Each case pairs an artist as stored with the row expected in the report. Line breaks and tabs
  // get their short escapes, other control characters a hexadecimal one, and plain text must pass
  // unchanged.
  const struct {
    QString Artist, Row;
  } cases[] = {
      {QStringLiteral("Anna\r\nBerg"), QStringLiteral("Anna\\r\\nBerg\t\t1")},
      {QStringLiteral("esc\x1B[2J\x1B]0;X\x07 end"), QStringLiteral("esc\\x1B[2J\\x1B]0;X\\x07 end\t\t1")},
      {QStringLiteral("tab\there"), QStringLiteral("tab\\there\t\t1")},
      {QStringLiteral("plain"), QStringLiteral("plain\t\t1")},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const QString file = f.dir.filePath(QStringLiteral("pictures/%1.jpg").arg(i));
    MakeJpeg(file, 32, 24, int(i));
    ASSERT_TRUE(ExifTool({"-Artist=" + cases[i].Artist, file}));
  }
  f.dlg.ed_Path->setText(f.dir.filePath("pictures"));
  ASSERT_TRUE(Analyze(f.dlg));
  f.dlg.bt_Copy->click();
  // Splits at the clipboard's own line ends. A bare line feed left inside a value would not split
  // here but would make its row differ from the expected one.
  const QStringList copied = QApplication::clipboard()->text().split(QStringLiteral("\r\n"));
  const QString saved = f.dir.filePath("report.txt");
  f.dlg.AskSaveFileName = [&] { return saved; };
  f.dlg.bt_Save->click();
  QFile file(saved);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QStringList written = QString::fromUtf8(file.readAll()).split(u'\n');
  // The saved file ends with a line feed, so splitting leaves an empty last part. Taking it off
  // gives both reports the same form, and also proves that the final line end is there.
  ASSERT_EQ(written.takeLast(), QString());
  for (const QStringList &report : {copied, written}) {
    ASSERT_GE(report.size(), 3);
    const qsizetype artist = report.indexOf(QStringLiteral("Artist"));
    ASSERT_GE(artist, 0) << report.join('|').toStdString();
    QStringList rows;
    // Starts two lines below the header to pass the header itself and its dashes, and ends at the
    // empty line that separates the groups.
    for (qsizetype i = artist + 2; i < report.size() && !report[i].isEmpty(); ++i) rows << report[i];
    for (const auto &c : cases)
      EXPECT_TRUE(rows.contains(c.Row)) << c.Row.toStdString() << " in " << rows.join('|').toStdString();
    // Four values must make exactly four rows; a line break written as it is would add a fifth.
    EXPECT_EQ(rows.size(), qsizetype(std::size(cases)));
    // Every row of every group ends with its count.
    for (qsizetype i = 1; i < report.size(); ++i) {
      const QString &line = report[i];
      // Leaves out the lines that carry no count: the empty ones, the dashes, and a header, which
      // is known by the dashes on the line after it. The path in the first line is passed over by
      // starting at 1.
      if (line.isEmpty() || (i + 1 < report.size() && report[i + 1].startsWith(u'-')) ||
          line.startsWith(u'-'))
        continue;
      EXPECT_TRUE(QRegularExpression(QStringLiteral("\t\t\\d+$")).match(line).hasMatch())
          << line.toStdString();
    }
  }
}
