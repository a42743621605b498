#pragma once
// The thumbnail list's one request thread: it makes thumbnails and reads
// pictures' metadata, one request at a time, and writes the folder's
// metadata cache file when asked.
//
// Order: the thumbnail requests the list hands over last (the rows in view
// first, then the rows about to come into view), then queued jobs, then the
// metadata reads in the order they were queued. The list replaces its
// thumbnail requests whenever the view moves, so requests of rows scrolled
// away are dropped before they run; a new folder drops everything queued for
// the old one (requests carry the folder's generation).
//
// Results go back with the signals below, which reach the list's GUI thread
// queued; they carry the item's id and generation, never a pointer, so a
// result for an item that has left the list finds nothing and is dropped.
//
// Thread contract: every public function is called on the GUI thread; the
// work runs on the thread this object owns, which Stop (and the destructor)
// ends and joins. MakeThumbnail and ReadItemMetaData are pure functions for
// any thread.

#include <QImage>
#include <QMetaType>
#include <QObject>
#include <QSize>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "TBitmap32.h"
#include "U_AllResamplers.h"

class TZELMetaData;

// Where an item's thumbnail came from.
enum TMyThumbSource { tsNone, tsThumbsDb, tsFastExtract, tsExtract, tsCannotExtract, tsZEL };

struct TThumbRequest {
  quint64 Id = 0;
  quint64 Generation = 0;
  QString Path;
  qint64 MTimeMs = 0;
  int Width = 96;
  int Height = 96;
  bool Better = false;  // a larger thumbnail for one already shown
  TMyThumbSource Source = tsNone;  // the source the item's last request ended with
  QByteArray Stored;               // the thumbnail store's JPEG, tried first
  QSize StoredRecorded;
  bool Encode = false;             // hand back a JPEG of a new thumbnail for the store
};

struct TThumbResult {
  quint64 Id = 0;
  quint64 Generation = 0;
  QImage Image;                 // null when the request failed
  QSize Recorded;               // the picture's own size, as far as known
  TMyThumbSource Source = tsNone;
  qint64 MTimeMs = 0;
  bool Better = false;
  bool FromStore = false;
  QByteArray Encoded;  // the new thumbnail as JPEG, when asked for
  bool Queued = false;  // handed to the desktop's thumbnailer: its answer decides
};

struct TMetaRequest {
  quint64 Id = 0;
  quint64 Generation = 0;
  QString Path;
};

struct TMetaResult {
  quint64 Id = 0;
  quint64 Generation = 0;
  std::shared_ptr<TZELMetaData> MetaData;  // null when the read failed
};

Q_DECLARE_METATYPE(TThumbResult)
Q_DECLARE_METATYPE(TMetaResult)

// The fast source: the desktop's own thumbnail of a file, false when none.
using TFastThumbnail = std::function<bool(TBitmap32 &bitmap, const QString &path)>;
// The freedesktop thumbnail cache (a fresh thumbnail only); the calling
// thread must have run InitThreadShell.
bool SystemFastThumbnail(TBitmap32 &bitmap, const QString &path);

// The full source: queues the file with the desktop's thumbnailer, true
// when one runs and took it; its thumbnail lands in the cache the fast
// source reads.
using TFullThumbnail = std::function<bool(const QString &path)>;

// The scaler of the thumbnails, one value for the program.
EScaler ThumbInterpolation();
void SetThumbInterpolation(EScaler value);

// The size a picture of size picture is scaled to for a request of
// requested pixels: its shorter side meets the request (each side rounded to
// the nearest, halves to even), its longer side is capped at four times the
// request so a thin strip stays a reasonable size. Pictures that fit in
// requested x requested keep their size.
QSize ThumbnailScaledSize(QSize picture, int requested);

// Makes one thumbnail: the fast source first on an item's first request
// (unturned: desktop thumbnailers store thumbnails upright), else the image
// loaders with the EXIF orientation applied. When the loaders fail too on a
// first request, the file goes to the full source: the result is then
// Queued, without an image, and source tsFastExtract. A request of source
// tsExtract (the full source has answered) reads the fast source again,
// then the loaders. Any other failure gives a null image.
TThumbResult MakeThumbnail(const TThumbRequest &request, const TFastThumbnail &fast,
                           const TFullThumbnail &full = {});

// A JPEG file whose end-of-image marker is missing from its last 4 KB (a
// file cut off while copying or downloading). Files of other kinds: false.
bool JpegIsCutOff(const QString &path);

// Reads a picture's metadata through the loader chain; null when the file
// is missing or its picture cannot be read (a truncated file among them).
std::shared_ptr<TZELMetaData> ReadItemMetaData(const QString &path);

class TListRequestThread : public QObject {
  Q_OBJECT
 public:
  explicit TListRequestThread(QObject *parent = nullptr);
  ~TListRequestThread() override;

  // Before Start: replaces the fast source (tests use a double).
  void SetFastThumbnail(TFastThumbnail fast) { FFast = std::move(fast); }
  // Before Start: the full source (none by default).
  void SetFullThumbnail(TFullThumbnail full) { FFull = std::move(full); }
  void Start();
  void Stop();

  // Replaces every queued thumbnail request, first to run first.
  void SetThumbRequests(std::vector<TThumbRequest> requests);
  void AddMetaRequests(std::vector<TMetaRequest> requests);
  void AddJob(std::function<void()> job);
  // Drops queued requests of generations before generation.
  void DropBefore(quint64 generation);
  int PendingThumbs() const;
  int PendingMeta() const;
  // Nothing queued and nothing running.
  bool Idle() const;

  // Called on the request thread before each request runs ("thumb" or
  // "meta", the item's id); for tests.
  std::function<void(const char *kind, quint64 id)> OnRun;

 signals:
  void ThumbnailDone(const TThumbResult &result);
  void MetaDataDone(const TMetaResult &result);

 private:
  void Run();

  TFastThumbnail FFast;
  TFullThumbnail FFull;
  mutable std::mutex FLock;
  std::condition_variable FWake;
  std::deque<TThumbRequest> FThumbs;
  std::deque<std::function<void()>> FJobs;
  std::deque<TMetaRequest> FMeta;
  bool FStop = false;
  bool FBusy = false;
  std::thread FThread;
};
