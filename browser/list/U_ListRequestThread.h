#pragma once
// The thumbnail list's one request thread: it makes thumbnails and reads
// pictures' metadata, one request at a time, and writes the folder's
// metadata cache file when asked.
//
// Order: the thumbnail requests the list hands over last (the rows in view
// first, then the rows about to come into view), then queued jobs, then the
// metadata reads in the order they were queued; the read of a file that
// another program keeps locked goes after them (U_FileAccessMutex.h). The list replaces its
// thumbnail requests whenever the view moves, so requests of rows scrolled
// away are dropped before they run; a new folder drops everything queued for
// the old one (requests carry the folder's generation).
//
// Results go back with the signals below, which reach the list's GUI thread
// queued; they carry the item's id and generation, never a pointer, so a
// result for an item that has left the list finds nothing and is dropped.
//
// A thumbnail's decode runs on a thread of its own, watched on its progress
// (AbandonableCall.h). One that takes longer than the thread's patience goes
// on in the background, a few at a time, while the next requests run; its
// result comes when it is done. A decode is abandoned, and left to end
// alone, when its folder is left (DropBefore) or the thread stops: neither
// waits for it. One that makes no progress for the watchdog's idle limit is
// given up (its decoder stops where it can), logged, and its item shows the
// placeholder until the user asks again.
//
// A metadata read runs on a thread of its own too, watched the same way, one
// at a time: the request thread starts it and goes on with the thumbnails
// meanwhile, so a slow read never holds them. Its result comes when it is
// done; one that makes no progress is given up and logged, and its result
// says so. A folder left gives up the read of its file.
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
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "AbandonableCall.h"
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
  bool Better = false;             // a larger thumbnail for one already shown
  TMyThumbSource Source = tsNone;  // the source the item's last request ended with
  bool DesktopReady = false;       // the desktop's thumbnailer said Ready: its thumbnail is cached
  QByteArray Stored;               // the thumbnail store's JPEG, tried first
  QSize StoredRecorded;
  bool Encode = false;  // hand back a JPEG of a new thumbnail for the store
};

struct TThumbResult {
  quint64 Id = 0;
  quint64 Generation = 0;
  QImage Image;    // null when the request failed
  QSize Recorded;  // the picture's own size, as far as known
  TMyThumbSource Source = tsNone;
  qint64 MTimeMs = 0;
  bool Better = false;
  bool FromStore = false;
  QByteArray Encoded;     // the new thumbnail as JPEG, when asked for
  bool Queued = false;    // handed to the desktop's thumbnailer: its answer decides
  bool AskAgain = false;  // the cache had nothing, or no decode could start: ask again
  bool GivenUp = false;   // the decode made no progress and was given up: not the file's fault
  bool Later = false;     // with AskAgain: set aside while it waited for another decode's lock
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
  qint64 CTimeMs = 0;                      // the file's change time before the read
  QString SidecarStamp;                    // its sidecar's (SidecarStamp) before the read
  bool GivenUp = false;                    // the read made no progress and was given up
};

Q_DECLARE_METATYPE(TThumbResult)
Q_DECLARE_METATYPE(TMetaResult)

// The fast source: the desktop's own thumbnail of a file, false when none.
using TFastThumbnail = std::function<bool(TBitmap32 &bitmap, const QString &path)>;
// The freedesktop thumbnail cache (a fresh thumbnail of any size); nothing
// is asked of the thumbnailer service.
bool SystemFastThumbnail(TBitmap32 &bitmap, const QString &path);
// A fresh thumbnail in the cache of the size the desktop's thumbnailer
// makes for side pixels (or a larger one), false when none.
using TCachedThumbnail = std::function<bool(TBitmap32 &bitmap, const QString &path, int side)>;
bool SystemCachedThumbnail(TBitmap32 &bitmap, const QString &path, int side);
// The full source: queues the file with the desktop's thumbnailer for a
// thumbnail of side pixels, true when one runs and took it; its thumbnail
// lands in the cache the fast source reads.
using TFullThumbnail = std::function<bool(const QString &path, int side)>;

// Where a request finds thumbnails besides the image loaders. Running says
// whether the desktop runs a thumbnailer service: without one, the loaders
// serve every request. Empty members count as "none" and "not running".
struct TThumbSources {
  TFastThumbnail Fast;
  TCachedThumbnail Cached;
  TFullThumbnail Full;
  std::function<bool()> Running;
};

// The scaler of the thumbnails, one value for the program.
EScaler ThumbInterpolation();
void SetThumbInterpolation(EScaler value);

// The size a picture of size picture is scaled to for a request of
// requested pixels: its shorter side meets the request (each side rounded to
// the nearest, halves to even), its longer side is capped at four times the
// request so a thin strip stays a reasonable size. Pictures that fit in
// requested x requested keep their size.
QSize ThumbnailScaledSize(QSize picture, int requested);

// Makes one thumbnail. Our thumbnail store first (not for a better
// request). Then, while the desktop runs a thumbnailer service, by the
// item's source:
// - tsNone: the cache only (tsFastExtract); when it has nothing the result
//   has no image and AskAgain, and the source moves on to tsFastExtract;
// - tsFastExtract, tsExtract: the full source. A fresh cached thumbnail of
//   the size the service would make is taken as it is (tsExtract);
//   otherwise the file is queued with the service and the result is Queued
//   without an image. Once the service said Ready (DesktopReady), the
//   cache is read (tsExtract). Nothing there, or a refused queue, counts as
//   tsCannotExtract and the loaders follow at once;
// - any other source: the loaders.
// Without a service the loaders serve every request (tsZEL). Thumbnails of
// the desktop are left as they are (its thumbnailers store them upright);
// the loaders' are turned by the EXIF orientation. The loaders' decode runs
// on a thread of its own, watched on its progress, and is waited for as long
// as it progresses. A failed load gives a null image, one given up for
// making no progress a null image and GivenUp (and a line in the log); one
// that could not start (the list's decodes given up still run,
// ThumbnailCallOwner) gives AskAgain.
TThumbResult MakeThumbnail(const TThumbRequest &request, const TThumbSources &sources);

// The owner of the list's decodes: its decodes given up hold back only its
// own (AbandonableCall.h).
const TCallOwnerPtr &ThumbnailCallOwner();
// The owner of the list's metadata reads, apart from its decodes'.
const TCallOwnerPtr &MetaDataCallOwner();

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
  void SetFastThumbnail(TFastThumbnail fast) { FSources.Fast = std::move(fast); }
  // Before Start: the full source (none by default). Whether its service
  // runs is asked of the session bus at most once in kRunningRecheckMs.
  void SetFullThumbnail(TFullThumbnail full) { FSources.Full = std::move(full); }
  // How long a decode is waited for before it goes on in the background and
  // the next request runs (for the requests that start from then on), and,
  // before Start, how many may run there at once (tests change them).
  static constexpr std::chrono::milliseconds kPatience{1000};
  static constexpr int kBackgroundDecodes = 2;
  void SetPatience(std::chrono::milliseconds patience) { FPatienceMs = patience.count(); }
  void SetBackgroundDecodes(int count) { FBackgroundLimit = count; }
  // With the background full, how often the waiting request thread looks
  // whether its decode only waits for another's lock.
  static constexpr std::chrono::milliseconds kLookAgain{50};
  // How long the metadata read of a file that another program keeps locked
  // is set aside before the file is looked at again; it is read once that
  // program has let go, or without the lock once the wait it is given
  // (FileAccessOtherProgramWait) has passed.
  static constexpr std::chrono::milliseconds kHeldLookAgain{250};
  // Metadata reads that run at once. While the list's reads given up that
  // still run leave no room for another, the next is tried every kLookAgain.
  static constexpr int kMetaReads = 1;
  static constexpr qint64 kRunningRecheckMs = 2000;
  void Start();
  void Stop();

  // Replaces every queued thumbnail request, first to run first.
  void SetThumbRequests(std::vector<TThumbRequest> requests);
  // Takes the thumbnail requests not yet started out of the queue and
  // returns their items' ids: no result comes for them. Every request
  // started gives exactly one ThumbnailDone, unless its folder is left while
  // its decode runs in the background.
  std::vector<quint64> TakeThumbRequests();
  void AddMetaRequests(std::vector<TMetaRequest> requests);
  void AddJob(std::function<void()> job);
  // Drops queued requests of generations before generation.
  void DropBefore(quint64 generation);
  int PendingThumbs() const;
  int PendingMeta() const;
  // Nothing queued and nothing running (in the background neither).
  bool Idle() const;
  // Decodes going on in the background.
  int BackgroundDecodes() const;
  // Metadata reads going on (on threads of their own).
  int RunningMetaReads() const;

  // Called on the request thread before each request runs ("thumb" or
  // "meta", the item's id); for tests.
  std::function<void(const char *kind, quint64 id)> OnRun;

 signals:
  void ThumbnailDone(const TThumbResult &result);
  void MetaDataDone(const TMetaResult &result);

 private:
  struct TDecode;
  struct TMetaRead;
  struct TLink;
  void Run();
  // Starts the read of a metadata request on a thread of its own; false when
  // it could not start (no room among the list's reads given up).
  bool StartMetaRead(const TMetaRequest &request);
  // A metadata read ended (on its thread, or the watchdog's).
  void MetaReadEnded(const std::shared_ptr<TMetaRead> &read, TCallEnd end);
  // Runs the loaders' part of a thumbnail under cancel: true with the result
  // in r, false when it went on in the background (its result comes later).
  bool Decode(const TThumbRequest &request, const TCancelFlagPtr &cancel, TThumbResult &r);
  // A decode ended (on its thread, or the watchdog's).
  void DecodeEnded(const std::shared_ptr<TDecode> &decode, TCallEnd end);

  TThumbSources FSources;
  std::atomic<std::chrono::milliseconds::rep> FPatienceMs{kPatience.count()};
  int FBackgroundLimit = kBackgroundDecodes;
  // How decodes ending on threads of their own reach this object, until it
  // stops.
  std::shared_ptr<TLink> FLink;
  mutable std::mutex FLock;
  std::condition_variable FWake;
  std::deque<TThumbRequest> FThumbs;
  std::deque<std::function<void()>> FJobs;
  std::deque<TMetaRequest> FMeta;
  // Metadata reads of files another program keeps locked, set aside until
  // Due (in that order), so that one such file does not hold the others up.
  struct TMetaLater {
    TMetaRequest Request;
    std::chrono::steady_clock::time_point Due;
  };
  std::deque<TMetaLater> FMetaLater;
  bool FStop = false;
  bool FBusy = false;
  // The thumbnail request in progress: raised when it is no longer wanted.
  TCancelFlagPtr FRunningCancel;
  quint64 FRunningGeneration = 0;
  // Decodes going on in the background, in the order they went there.
  std::vector<std::shared_ptr<TDecode>> FBackground;
  // Metadata reads going on, and when the next may be tried after one could
  // not start.
  std::vector<std::shared_ptr<TMetaRead>> FMetaReads;
  std::chrono::steady_clock::time_point FMetaRetryAt;
  quint64 FDropBefore = 0;  // requests of generations before it are dropped
  std::thread FThread;
};
