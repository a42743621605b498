#pragma once
// The counting behind the EXIF statistics: which files of a folder take part,
// the value each of 21 properties shows for one file, the tally of distinct
// values per property, and the text report.
//
// Thread contract: plain functions and value types. TExifStatsWorker is
// started and stopped by one owner thread (the GUI thread); its own thread
// loads and counts, and reaches the owner only through the callbacks, which
// it calls from the worker thread.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <thread>

class TZELMetaData;

// The groups in their fixed order; the identifier is the position.
enum E_ExifStatsGroup {
  esAperture,
  esArtist,
  esCameraModel,
  esCopyright,
  esDayOfMonth,
  esDescription,
  esExposureTime,
  esExposureProgram,
  esFileExtension,
  esFlash,
  esFocalLength,
  esHourOfDay,
  esIsoSpeed,
  esLensName,
  esMegapixels,
  esMonthOfYear,
  esOrientation,
  esShutterSpeed,
  esSubjectDistance,
  esWhiteBalance,
  esYear,
  esGroupCount
};
// The group's header ("Aperture", "Camera Model"...), not translated.
QString ExifStatsGroupHeader(int group);

struct TExifStatsValue {
  int Group = 0;
  QString Text;
  bool operator==(const TExifStatsValue &) const = default;
};

// The values one successfully loaded file counts, one per group whose
// condition holds. fileName gives the extension.
QList<TExifStatsValue> ExifStatsValues(const TZELMetaData &meta, const QString &fileName);

// Texts of single values, as the groups show them.
QString ApertureText(double fNumber);                 // "F2.8", "F11.0"
QString MegapixelsText(qint64 width, qint64 height);  // "12.2 MP" for 3500 x 3500
QString ExposureProgramText(int program);             // empty outside 0 to 8
QString OrientationText(int orientation);             // empty for 0

struct TExifStatsItem {
  QString Caption;
  int Count = 0;
  bool operator==(const TExifStatsItem &) const = default;
};

struct TExifStatsGroupItems {
  QString Header;
  QList<TExifStatsItem> Items;
};

// The tally: for each group the distinct values in the order first seen,
// letter case ignored (the caption seen first stays).
class TExifStatsCounter {
 public:
  TExifStatsCounter();
  // A value empty after trimming is ignored.
  void CountValue(int group, const QString &value);
  void CountFile(const QList<TExifStatsValue> &values);
  // Each group's items sorted by caption in the natural file-name order.
  QList<TExifStatsGroupItems> SortedGroups() const;
  int DistinctCount(int group) const { return FGroups[group].Items.size(); }

 private:
  struct TGroup {
    QList<TExifStatsItem> Items;
    QHash<QString, int> Index;  // case-folded caption -> item
  };
  QList<TGroup> FGroups;
};

// The supported image files of folder, depth first, entries of each folder in
// the natural order. Hidden entries (dot-files) are skipped and links to
// folders are not followed. With filterJpgBesideCr2 the list is then sorted
// without regard to case and a JPG directly after a CR2 of the same name is
// dropped. cancel, when set, ends the walk early.
QStringList CollectExifStatsFiles(const QString &folder, bool subfolders, bool filterJpgBesideCr2,
                                  const std::atomic<bool> *cancel = nullptr);
void FilterJpgBesideCr2(QStringList &files);

// The report: "<pathCaption> <path>", then for each group with items an
// empty line, the header, a line of "-" as long and "caption\t\tcount" lines,
// one a value; the path and each caption on one line (OneLineText).
QStringList BuildExifStatsReport(const QString &pathCaption, const QString &path,
                                 const QList<TExifStatsGroupItems> &groups);

// One analysis on a thread of its own: collects the files, loads each one's
// image size and EXIF (no picture) in file order and counts it. Stop() asks
// it to end before its next file and waits for it; the destructor stops.
class TExifStatsWorker {
 public:
  struct TResult {
    QStringList Files;
    QList<TExifStatsGroupItems> Groups;
    int Loaded = 0;
    bool Cancelled = false;
  };
  // Called on the worker thread.
  std::function<void(int fileCount)> OnCollected;
  std::function<void(int done)> OnProgress;  // after each successful file
  std::function<void(const TResult &)> OnFinished;

  ~TExifStatsWorker();
  void Start(const QString &folder, bool subfolders, bool filterJpgBesideCr2);
  void Stop();
  bool Running() const { return FThread.joinable(); }
  // Whether Stop has been asked; any thread.
  bool StopAsked() const { return FCancel; }

  // The same work on the calling thread.
  static TResult Analyze(const QStringList &files, const std::atomic<bool> *cancel,
                         const std::function<void(int)> &progress);

 private:
  std::thread FThread;
  std::atomic<bool> FCancel{false};
};
