#pragma once
// The JPEG loader (first of the default loader list) with its small helpers:
// the line-form EXIF reader the loader takes the orientation from, and
// TZELMutex, a lock by name for code that must not run twice at once in any
// of the user's processes.
//
// Thread contract: the loader keeps nothing between calls and serves every
// thread at once. A TZELMutex object may be shared by threads.

#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>

class QIODevice;
class TNamedLock;

// Reads IFD0, the Exif directory and IFD1 of the EXIF block that directly
// follows the start of a JPEG stream (or a 16-byte APP0 segment, which sets
// offset to 18) as lines "$<tag in hex>=<value>": texts, SHORT and LONG
// values joined by ",", other types empty. Every count and offset is bounded
// by the segment; values outside it read as empty. False without an Exif
// directory or IFD1. The stream is left at position 0.
bool ReadJpegExifTags(QIODevice *stream, QStringList &list, qint32 &offset);

// A mutex by name: an in-process mutex (threads sharing one object) plus a
// lock file of the same name (other objects and other processes). Unnamed,
// it is the in-process mutex alone.
class TZELMutex {
 public:
  explicit TZELMutex(const QString &name = QString());
  ~TZELMutex();
  TZELMutex(const TZELMutex &) = delete;
  TZELMutex &operator=(const TZELMutex &) = delete;

  void lock();
  void unlock();

 private:
  std::mutex FLocal;
  std::unique_ptr<TNamedLock> FMutex;
};
