/*
 * Turns a folder of pictures into sorted tallies of their metadata values. A background thread
 * first walks the folder and lists the supported images, then loads each one's metadata, turns it
 * into pairs of group and text, and adds these to a counter. The counter hands back a sorted copy
 * with one entry per group, which the report writer prints as lines. The group number ties the
 * stages together, as it indexes both the header table and the counter's list. One atomic flag
 * ends the walk or the loading loop early.
 */
#include "U_ExifStats.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <algorithm>

#include "FileNameText.h"
#include "ProcessThreads.h"
#include "U_ExposureFraction.h"
#include "U_LogicalSort.h"
#include "U_ZELMetaData.h"
#include "ZELImageLoaderFactory.h"

namespace {

// Indexed by the group number, so the entries must keep the order of the enumerators: esAperture
// is 0 and esYear is 20. An entry too many does not compile, but one too few would leave a null
// pointer at the end.
const char *const kHeaders[esGroupCount] = {"Aperture",
                                            "Artist",
                                            "Camera Model",
                                            "Copyright",
                                            "Day of the Month",
                                            "Description",
                                            "Exposure Time",
                                            "Exposure Program",
                                            "File Extension",
                                            "Flash",
                                            "Focal Length",
                                            "Hour of the Day",
                                            "ISO Speed",
                                            "Lens Name",
                                            "Megapixels",
                                            "Month of the Year",
                                            "Orientation",
                                            "Shutter Speed",
                                            "Subject Distance",
                                            "White Balance",
                                            "Year"};

// Returns the suffix with its dot, so chopping its length off a path leaves the stem. The dot must
// come after the last slash: in "/p/a.b/IMG" it belongs to the folder, and the result is empty.
QString Extension(const QString &fileName) {
  const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  return dot > slash ? fileName.mid(dot) : QString();
}

}  // namespace

QString ExifStatsGroupHeader(int group) {
  return group >= 0 && group < esGroupCount ? QString::fromLatin1(kHeaders[group]) : QString();
}

QString ApertureText(double fNumber) {
  return QString::asprintf("F%.1f", fNumber);
}

QString MegapixelsText(qint64 width, qint64 height) {
  // Tenths of a megapixel, halves to the even neighbour, on the exact product.
  const qint64 pixels = width * height;
  // For 3500 x 3500 this gives 122 tenths and a rest of 50000, a tie; 122 is even and stays, so
  // the text is 12.2. For 3550000 pixels the tie meets 35, which is odd and becomes 36, so the
  // text is 3.6.
  qint64 tenths = pixels / 100000;
  const qint64 rest = pixels % 100000;
  if (rest > 50000 || (rest == 50000 && tenths % 2 == 1)) ++tenths;
  return QStringLiteral("%1.%2 MP").arg(tenths / 10).arg(tenths % 10);
}

QString ExposureProgramText(int program) {
  static const char *const names[] = {"Not defined",       "Manual",           "Normal program",
                                      "Aperture priority", "Shutter priority", "Creative program",
                                      "Action program",    "Portrait mode",    "Landscape mode"};
  return program >= 0 && program <= 8 ? QString::fromLatin1(names[program]) : QString();
}

QString OrientationText(int orientation) {
  switch (orientation) {
    case 0:
      return {};
    case 1:
      return QStringLiteral("Normal");
    case 3:
      return QStringLiteral("180° CW");
    case 6:
      return QStringLiteral("90° CCW");
    case 8:
      return QStringLiteral("90° CW");
    default:
      return QStringLiteral("Unknown");
  }
}

QList<TExifStatsValue> ExifStatsValues(const TZELMetaData &meta, const QString &fileName) {
  const TExifData &e = meta.ExifData();
  QList<TExifStatsValue> values;
  // Dropping empty texts here lets the text functions answer "no value" with an empty string. The
  // order of the calls below does not matter to the tally, which files each value by its group
  // number.
  const auto add = [&values](int group, const QString &text) {
    if (!text.isEmpty()) values.append({group, text});
  };
  if (e.FFNumber > 0) add(esAperture, ApertureText(e.FFNumber));
  add(esArtist, e.FArtist);
  add(esDescription, e.FDescription);
  add(esCameraModel, e.FCameraModel);
  add(esCopyright, e.FCopyright);
  // The exposure time, else the time the APEX shutter speed stands for.
  add(esExposureTime, ExposureToFraction(ExposureSeconds(e)));
  add(esExposureProgram, ExposureProgramText(e.FExposureProgram));
  add(esFileExtension, Extension(fileName).toUpper());
  // Counted for every file: one without EXIF counts as "Off".
  add(esFlash, e.FFlash ? QStringLiteral("On") : QStringLiteral("Off"));
  if (e.FFocalLength > 0) add(esFocalLength, QString::number(e.FFocalLength, 'g', 15));
  if (e.FIsoSpeed > 0) add(esIsoSpeed, QString::number(e.FIsoSpeed));
  add(esLensName, e.FLensName);
  const TImageData &image = meta.ImageData();
  if (image.FWidth > 0 && image.FHeight > 0) add(esMegapixels, MegapixelsText(image.FWidth, image.FHeight));
  add(esOrientation, OrientationText(e.FOrgOrientation));
  if (e.FDateOriginal.isValid()) {
    add(esHourOfDay, QStringLiteral("%1h").arg(e.FDateOriginal.time().hour()));
    add(esDayOfMonth, QString::number(e.FDateOriginal.date().day()));
    add(esMonthOfYear, QString::number(e.FDateOriginal.date().month()));
    add(esYear, QString::number(e.FDateOriginal.date().year()));
  }
  if (e.FShutterSpeed > 0) add(esShutterSpeed, QString::number(e.FShutterSpeed, 'g', 5));
  if (e.FSubjectDistance > 0) add(esSubjectDistance, QString::number(e.FSubjectDistance, 'g', 2));
  add(esWhiteBalance, e.FWhiteBalance);
  return values;
}

// ------------------------------------------------------------ counter

TExifStatsCounter::TExifStatsCounter() : FGroups(esGroupCount) {}

// The key is case-folded but not trimmed, so "  padded " and "padded" stay two values, while
// "CANON EOS" adds to an earlier "Canon EOS" and keeps that caption.
void TExifStatsCounter::CountValue(int group, const QString &value) {
  if (group < 0 || group >= esGroupCount || value.trimmed().isEmpty()) return;
  TGroup &g = FGroups[group];
  const QString key = value.toCaseFolded();
  const auto it = g.Index.constFind(key);
  if (it != g.Index.cend()) {
    ++g.Items[*it].Count;
    return;
  }
  // The index stores the position the item is about to get, so it must be taken before the append.
  // Items are only ever appended, which keeps stored positions valid.
  g.Index.insert(key, g.Items.size());
  g.Items.append({value, 1});
}

void TExifStatsCounter::CountFile(const QList<TExifStatsValue> &values) {
  for (const TExifStatsValue &v : values) CountValue(v.Group, v.Text);
}

QList<TExifStatsGroupItems> TExifStatsCounter::SortedGroups() const {
  QList<TExifStatsGroupItems> groups;
  for (int i = 0; i < esGroupCount; ++i) {
    // Sorting works on a copy: reordering the counter's own items would break the positions held
    // in Index. Groups without items are kept, so a group's number is also its position in the
    // result.
    TExifStatsGroupItems g{ExifStatsGroupHeader(i), FGroups[i].Items};
    std::stable_sort(g.Items.begin(), g.Items.end(), [](const TExifStatsItem &a, const TExifStatsItem &b) {
      return LogicalCompareText(a.Caption, b.Caption) < 0;
    });
    groups.append(std::move(g));
  }
  return groups;
}

// ------------------------------------------------------------ files

namespace {

void Collect(const QString &folder, bool subfolders, QStringList &files, const std::atomic<bool> *cancel) {
  // Hidden entries are left out by the filter (no QDir::Hidden); "." and ".."
  // by NoDotAndDotDot.
  QDirIterator it(folder, QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot);
  // The folder is read to its end before any subfolder is entered, since sorting needs all the
  // entries.
  QList<QFileInfo> entries;
  while (it.hasNext()) entries.append(it.nextFileInfo());
  std::sort(entries.begin(), entries.end(), [](const QFileInfo &a, const QFileInfo &b) {
    return LogicalCompareText(a.fileName(), b.fileName()) < 0;
  });
  for (const QFileInfo &entry : entries) {
    // Each level of the recursion tests the flag before its next entry, so a cancel unwinds the
    // whole walk and leaves the files found so far in the list.
    if (cancel && cancel->load(std::memory_order_relaxed)) return;
    if (entry.isDir()) {
      // A link to a folder could lead back up the tree.
      if (subfolders && !entry.isSymLink()) Collect(entry.filePath(), true, files, cancel);
    } else if (IsSupportedImageFile(entry.filePath())) {
      files.append(entry.filePath());
    }
  }
}

}  // namespace

void FilterJpgBesideCr2(QStringList &files) {
  std::stable_sort(files.begin(), files.end(),
                   [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
  // The index stays put after a removal, so one CR2 can drop several JPGs in a row. The stem
  // includes the folder, so equal names in different folders do not match. Sizes are signed, which
  // makes the condition hold up for an empty list.
  for (qsizetype i = 0; i + 1 < files.size();) {
    const QString ext = Extension(files[i]), next = Extension(files[i + 1]);
    const QString stem = files[i].chopped(ext.size()), nextStem = files[i + 1].chopped(next.size());
    if (ext.compare(QLatin1String(".cr2"), Qt::CaseInsensitive) == 0 &&
        next.compare(QLatin1String(".jpg"), Qt::CaseInsensitive) == 0 &&
        stem.compare(nextStem, Qt::CaseInsensitive) == 0) {
      files.removeAt(i + 1);  // the same CR2 meets the following entry next
      continue;
    }
    ++i;
  }
}

QStringList CollectExifStatsFiles(const QString &folder, bool subfolders, bool filterJpgBesideCr2,
                                  const std::atomic<bool> *cancel) {
  QStringList files;
  // Cleaning the path removes a trailing slash, so the collected paths have no doubled separator.
  Collect(QDir::cleanPath(folder), subfolders, files, cancel);
  if (filterJpgBesideCr2) FilterJpgBesideCr2(files);
  return files;
}

QStringList BuildExifStatsReport(const QString &pathCaption, const QString &path,
                                 const QList<TExifStatsGroupItems> &groups) {
  // One row per value: a value (a two-line artist, an escape sequence) is
  // written on its row with its control characters as escapes.
  QStringList lines{pathCaption + QLatin1Char(' ') + OneLineText(path)};
  for (const TExifStatsGroupItems &g : groups) {
    if (g.Items.isEmpty()) continue;
    lines << QString() << g.Header << QString(g.Header.size(), QLatin1Char('-'));
    for (const TExifStatsItem &item : g.Items)
      lines << OneLineText(item.Caption) + QLatin1String("\t\t") + QString::number(item.Count);
  }
  return lines;
}

// ------------------------------------------------------------ worker

TExifStatsWorker::TResult TExifStatsWorker::Analyze(const QStringList &files, const std::atomic<bool> *cancel,
                                                    const std::function<void(int)> &progress) {
  TResult result;
  result.Files = files;
  TExifStatsCounter counter;
  for (qsizetype i = 0; i < files.size(); ++i) {
    if (cancel && cancel->load(std::memory_order_relaxed)) {
      result.Cancelled = true;
      break;
    }
    // A fresh object for each file keeps values of the previous picture from being counted again.
    TZELMetaData meta;
    if (ZELLoadImageFromFile(nullptr, &meta, files[i], LM_PREVIEW, mtImage | mtExif) != LOAD_SUCCESS)
      continue;
    counter.CountFile(ExifStatsValues(meta, files[i]));
    ++result.Loaded;
    // Passes the position in the list, not the number loaded: if the second of three files fails,
    // the calls are 1 and 3.
    if (progress) progress(int(i + 1));
  }
  // A cancelled run also gets its groups, holding the tally of the files read until then.
  result.Groups = counter.SortedGroups();
  return result;
}

TExifStatsWorker::~TExifStatsWorker() {
  Stop();
}

void TExifStatsWorker::Start(const QString &folder, bool subfolders, bool filterJpgBesideCr2) {
  // The old thread must be joined first: assigning to a std::thread that is still joinable ends
  // the program. Clearing the flag before that join could let the old run go on.
  Stop();
  FCancel = false;
  FThread = std::thread([this, folder, subfolders, filterJpgBesideCr2] {
    NameThisThread("exif stats");
    const QStringList files = CollectExifStatsFiles(folder, subfolders, filterJpgBesideCr2, &FCancel);
    if (OnCollected) OnCollected(int(files.size()));
    TResult result = Analyze(files, &FCancel, OnProgress);
    // Catches a stop asked during the last file, after the loop's final look at the flag.
    if (FCancel) result.Cancelled = true;
    if (OnFinished) OnFinished(result);
  });
}

void TExifStatsWorker::Stop() {
  FCancel = true;
  // A thread that has finished its work stays joinable until this join, so Running() is true until
  // then. Callbacks must not call Stop, because a thread cannot join itself.
  if (FThread.joinable()) FThread.join();
}
