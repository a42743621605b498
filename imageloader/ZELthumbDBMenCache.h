#pragma once
// The system's own thumbnails of image files: the freedesktop thumbnail
// cache that file managers and desktop tools share
// ($XDG_CACHE_HOME/thumbnails/<size>/<md5 of the file URI>.png). A cached
// thumbnail counts only while its Thumb::URI names the file and its
// Thumb::MTime (and Thumb::Size, when present) matches the file. When none
// is there and a thumbnailer service runs on the session bus, the file is
// queued there so a later call finds one.
//
// The object keeps no thumbnails of its own: read finds nothing, pushr stores
// nothing and push fetches from the system cache every time under the
// object's lock.
//
// Thread contract: a thread fetches only after it ran
// InitThreadThumbnailObjects (InitThreadShell); on any other thread the
// fetches answer false. push serialises the fetches of the process;
// LoadThumbDBFile called directly takes no lock.

#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <mutex>

#include "TBitmap32.h"

class TZELthumbDBMenCache {
 public:
  TZELthumbDBMenCache() = default;
  ~TZELthumbDBMenCache() { clear(); }
  TZELthumbDBMenCache(const TZELthumbDBMenCache &) = delete;
  TZELthumbDBMenCache &operator=(const TZELthumbDBMenCache &) = delete;

  void clear() {}
  bool read(TBitmap32 &, const QString &) { return false; }
  bool pushr(TBitmap32 *, const QString &) { return true; }
  bool push(TBitmap32 &bitmap, const QString &filename);
  // The system thumbnail of filename into bitmap; false (bitmap untouched)
  // when there is none, it is stale, or the thread is not prepared.
  bool LoadThumbDBFile(TBitmap32 &bitmap, const QString &filename);

  int MaxThumbs() const { return FMaxThumbs; }
  void SetMaxThumbs(int value) { FMaxThumbs = value; }

 private:
  std::mutex FCrit;
  int FMaxThumbs = 512;
};

// The calling thread's set-up and release for system thumbnails.
bool InitThreadThumbnailObjects();
bool DoneThreadThumbnailObjects();

// The file's URI as the freedesktop cache names it ("file:///..." with the
// path's bytes escaped the way GLib escapes them).
QByteArray ThumbnailUriOfFile(const QString &filename);

// The session bus the thumbnailer is reached on. Qt starts its D-Bus thread
// on the first call, so that thread is always started from here: its
// hand-overs are synchronised inside Qt D-Bus, out of ThreadSanitizer's
// sight, and the checker's suppressions recognise the thread by this
// function in its creation stack (scripts/tsan.supp).
[[gnu::noinline]] QDBusConnection ThumbnailerSessionBus();
// Whether a thumbnailer service runs on the session bus (one question to
// the bus daemon, waited for: never call it on the GUI thread).
bool ThumbnailerRuns();
// Asks the session's thumbnailer, where one runs, to make the thumbnail of
// the file at path (uri: ThumbnailUriOfFile) in the given size ("normal",
// "large"...: SystemThumbnailSizeName); nothing is waited for but the
// question whether the service runs, so never call it on the GUI thread.
// True when the request was sent. Its answers come as the service's Ready
// and Error signals. Out of line so that ThreadSanitizer's suppressions of
// Qt D-Bus's own hand-overs can name it.
[[gnu::noinline]] bool QueueWithThumbnailer(const QString &path, const QByteArray &uri,
                                            const QString &size = QStringLiteral("normal"));
// The size folders looked in, in order: "normal", "large", "x-large",
// "xx-large" under $XDG_CACHE_HOME/thumbnails.
QStringList SystemThumbnailFolders();
// The cache's sizes, smallest first: index 0 "normal" (128 pixels a side),
// 1 "large" (256), 2 "x-large" (512), 3 "xx-large" (1024).
QString SystemThumbnailSizeName(int index);
// The smallest size whose thumbnails are made for side pixels (the largest
// for anything beyond it).
int SystemThumbnailSizeFor(int side);
// The fresh system thumbnail of filename (as LoadThumbDBFile checks it),
// looked for in the sizes from index `from` upward; the service is not
// asked. Any thread; false (bitmap untouched) when there is none.
bool FindSystemThumbnail(TBitmap32 &bitmap, const QString &filename, int from = 0);
