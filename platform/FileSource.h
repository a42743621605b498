#pragma once
// A picture file read where it lies. A decoder asks for the bytes it needs,
// at the offsets it needs, and gets them with pread(2) in blocks of at most
// BlockSize(): the file is never held whole and never mapped, so a file
// another program cuts short meanwhile gives a short read, never a signal,
// and a 1 GB scan costs the memory of what its decoder keeps.
//
// Each block looks at the calling thread's stop flag first (CallCancelled,
// AbandonableCall.h): a read given up ends short, with Stopped() set, at
// once, whatever the decoder does with it. Each block that brings bytes of
// the file not read before through this source is progress for the call's
// watchdog (NoteCallProgress), so a decode whose reads are slow but steady
// is never taken for one that stalls, while one reading the same bytes over
// and over is.
//
// Thread contract: ReadAt may be called from several threads at once (the
// pool's threads of one decode); pread has no shared position. The
// counters and the throttle are process-wide and may be read or set from
// any thread. A TFileSourceDevice belongs to the thread that reads it.

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "RegularFile.h"

class TFileSource {
 public:
  static constexpr qint64 kBlockSize = qint64(1) << 20;

  TFileSource() = default;
  // Opens fileName as TRegularFile does (a regular file only, never
  // blocking); IsOpen() and Error() say how it went.
  explicit TFileSource(const QString &fileName);
  TFileSource(const TFileSource &) = delete;
  TFileSource &operator=(const TFileSource &) = delete;

  bool IsOpen() const { return FFile.IsOpen(); }
  const QString &FileName() const { return FName; }
  // The size when it was opened.
  qint64 Size() const { return FFile.Size(); }
  // The open file, for a library that must be handed a descriptor or a name
  // ("/proc/self/fd/N") that stays this file whatever the name leads to.
  int Handle() const { return FFile.Handle(); }
  QByteArray ProcPath() const { return FFile.ProcPath(); }

  // Reads up to size bytes at offset into data, block by block: the bytes
  // read, fewer at the end of the file, after a failed read (Failed()) or
  // once the call is given up (Stopped()).
  qint64 ReadAt(qint64 offset, void *data, qint64 size);
  // All size bytes at offset, or false.
  bool ReadExactAt(qint64 offset, void *data, qint64 size);
  // Up to size bytes at offset (fewer at the end of the file); check
  // Stopped() and Failed() when it matters why there are fewer.
  QByteArray Read(qint64 offset, qint64 size);

  // The call was given up while this source read: every later read ends at
  // once, short.
  bool Stopped() const { return FStopped.load(std::memory_order_acquire); }
  // A read failed (an I/O error, not the end of the file).
  bool Failed() const { return FFailed.load(std::memory_order_acquire); }
  // Why the open or the last failed read failed, naming the file; for a read
  // given up, that it was given up.
  QString Error() const;

  // Bytes of the file this source has read, counting those read again.
  qint64 BytesRead() const { return FBytesRead.load(std::memory_order_relaxed); }

  // The block size reads are made in: kBlockSize, or the throttle's.
  static qint64 BlockSize();

 private:
  bool Going();
  // Marks [offset, offset + size) as read; true when some of it was new.
  bool FirstRead(qint64 offset, qint64 size);

  TRegularFile FFile;
  QString FName;
  std::atomic<bool> FStopped{false}, FFailed{false};
  std::atomic<qint64> FBytesRead{0};
  mutable std::mutex FMutex;
  QString FError;                 // under FMutex
  std::vector<bool> FBlocksSeen;  // under FMutex: the blocks read so far
};

// A QIODevice over a TFileSource, random access, for Qt's image readers and
// the libraries that read through one: each read is a read of the source
// (stopped, counted and watched the same way). The source outlives it.
class TFileSourceDevice final : public QIODevice {
 public:
  // Opens the device read-only, unbuffered (the source does not read more
  // than asked, and the readers keep buffers of their own).
  explicit TFileSourceDevice(TFileSource &source);
  bool isSequential() const override { return false; }
  qint64 size() const override { return FSource.Size(); }

 protected:
  qint64 readData(char *data, qint64 maxSize) override;
  qint64 writeData(const char *, qint64) override { return -1; }

 private:
  TFileSource &FSource;
};

// For tests: every file source reads in blocks of blockSize and waits
// perBlock before each (in slices that look at the stop flag), so that a
// small file read slowly stands in for a large one on a slow disk. A zero
// perBlock ends the throttle. Process-wide.
void SetFileSourceThrottle(std::chrono::microseconds perBlock, qint64 blockSize);

// For tests: what every file source of the process has read so far.
struct TFileSourceCounts {
  std::uint64_t Reads = 0;  // block reads
  std::uint64_t Bytes = 0;  // bytes they brought
};
TFileSourceCounts FileSourceCounts();
