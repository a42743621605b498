#pragma once
// The viewer's background loader. The viewer names the file to show
// (SetFilename); the loader thread loads it into a fresh bitmap and reports
// through OnLoaded or OnFailed. Names set while a load runs are not queued:
// when it ends the thread loads the name current then, so a fast run through
// a list costs at most one stale load.
//
// Each successful load publishes a new bitmap as shared_ptr<const>; nothing
// writes it again, so the GUI may draw it while the next load runs.
//
// A load runs on a thread of its own (AbandonableCall.h): a new name, or the
// end, gives it up at once and it is left to end alone, neither shown nor
// reported, while the loader thread goes on to the newest name. It is
// watched on its progress: however long one that progresses takes, it is
// shown; one that makes no progress for the watchdog's idle limit is given
// up and reported as failed (and logged).
//
// Thread contract: SetFilename, Filename, BitmapLoaded and Terminate from any
// thread. OnLoaded and OnFailed are called on the loader thread and must be
// set before the first SetFilename; they should only hand the result on
// (the viewer posts it to the GUI thread). The destructor terminates and
// joins the thread.

#include <QString>
#include <functional>
#include <memory>
#include <mutex>

#include "AbandonableCall.h"
#include "TBitmap32.h"
#include "ZELImageLoader.h"

class TNewestRequestWorker;

class TFullViewLoader {
 public:
  // Fills the bitmap from the file; anything but LOAD_SUCCESS is a failure.
  using TLoadFunction = std::function<E_LOAD_RESULT(TBitmap32 &bitmap, const QString &filename)>;
  using TOnFullViewLoaderLoadedEvent =
      std::function<void(const QString &filename, std::shared_ptr<const TBitmap32> bitmap)>;
  using TOnFullViewLoaderFailedEvent = std::function<void(const QString &filename)>;

  // No function: the loader chain in preview mode, turned by the EXIF
  // orientation (LoadFullViewImage).
  explicit TFullViewLoader(TLoadFunction load = {});
  ~TFullViewLoader();
  TFullViewLoader(const TFullViewLoader &) = delete;
  TFullViewLoader &operator=(const TFullViewLoader &) = delete;

  QString Filename() const;
  // Stores the name and wakes the thread only when it differs from the
  // stored one (exact comparison). An empty name loads nothing; setting it
  // before the same name again makes that name load again.
  void SetFilename(const QString &Filename);

  // The last successful load (null before the first).
  std::shared_ptr<const TBitmap32> BitmapLoaded() const;

  // Ends the thread after the load in progress and its event.
  void Terminate();
  void WaitFor();

  TOnFullViewLoaderLoadedEvent OnLoaded;
  TOnFullViewLoaderFailedEvent OnFailed;

  static E_LOAD_RESULT DefaultLoad(TBitmap32 &bitmap, const QString &filename);
  // The owner of the viewer's decodes: its decodes given up hold back only
  // its own.
  static const TCallOwnerPtr &CallOwner();

 private:
  void LoadNewest();

  TLoadFunction FLoad;
  mutable std::mutex FilenameMutex;  // also guards FLoading and FDone
  QString FFilename;
  // The name whose load ended since FFilename last changed: the wakes of a
  // burst of names that arrive after it do not load it again.
  QString FDone;
  // The load in progress: raised when another name is set, or at the end.
  TCancelFlagPtr FLoading;
  mutable std::mutex FBitmapMutex;
  std::shared_ptr<const TBitmap32> FBitmapLoaded;
  std::unique_ptr<TNewestRequestWorker> FWorker;  // last: stops first
};
