/*
 * Reads a file by position, block by block, so that a long read can be given up between blocks and
 * can show that it still advances. Before each block ReadAt asks Going, which applies the throttle
 * and turns a cancelled call into the source's stop flag; after it, FirstRead decides whether the
 * bytes count as progress. TFileSourceDevice puts the same path behind a QIODevice. Throttle and
 * read counts are process-wide atomics; the block map and the error text are guarded by the
 * object's mutex.
 */
#include "FileSource.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "AbandonableCall.h"

namespace {

std::atomic<std::int64_t> GThrottleUs{0};
std::atomic<qint64> GThrottleBlock{TFileSource::kBlockSize};
std::atomic<std::uint64_t> GReads{0}, GBytes{0};

// At most this many blocks are told apart for the watchdog; the blocks of a
// larger file (or of a tiny test block size) are grouped.
constexpr qint64 kMaxBlocksSeen = qint64(1) << 24;

// Waits the throttle's time before a block, in slices that look at the stop
// flag: false once the call is given up.
bool ThrottleWait() {
  const std::int64_t us = GThrottleUs.load(std::memory_order_relaxed);
  if (us <= 0) return true;
  using namespace std::chrono;
  const auto until = steady_clock::now() + microseconds(us);
  for (;;) {
    if (CallCancelled()) return false;
    const auto left = until - steady_clock::now();
    if (left <= steady_clock::duration::zero()) return true;
    std::this_thread::sleep_for(std::min<steady_clock::duration>(left, milliseconds(5)));
  }
}

}  // namespace

TFileSource::TFileSource(const QString &fileName) : FFile(fileName), FName(fileName) {}

qint64 TFileSource::BlockSize() {
  return GThrottleUs.load(std::memory_order_relaxed) > 0 ? GThrottleBlock.load(std::memory_order_relaxed)
                                                         : kBlockSize;
}

bool TFileSource::Going() {
  if (Stopped()) return false;
  // CallCancelled is asked again because ThrottleWait answers true without looking at it when no
  // throttle is set.
  if (ThrottleWait() && !CallCancelled()) return true;
  FStopped.store(true, std::memory_order_release);
  return false;
}

bool TFileSource::FirstRead(qint64 offset, qint64 size) {
  // With 1-byte blocks and a file of 67108864 bytes the unit is 67108864 / 16777216 + 1 = 5 bytes,
  // which keeps the map under its limit.
  const qint64 unit = std::max(BlockSize(), Size() / kMaxBlocksSeen + 1);
  const qint64 first = offset / unit, last = (offset + size - 1) / unit;
  std::lock_guard lock(FMutex);
  if (FBlocksSeen.empty()) FBlocksSeen.resize(size_t(Size() / unit + 1));
  bool fresh = false;
  for (qint64 b = first; b <= last; ++b) {
    // The file grew since it was opened: what lies past its old end is new.
    if (b >= qint64(FBlocksSeen.size())) return true;
    // The loop goes on after a new block, since the rest of the range must be marked too.
    if (!FBlocksSeen[size_t(b)]) fresh = FBlocksSeen[size_t(b)] = true;
  }
  return fresh;
}

qint64 TFileSource::ReadAt(qint64 offset, void *data, qint64 size) {
  if (!IsOpen() || offset < 0 || size <= 0) return 0;
  char *const out = static_cast<char *>(data);
  const qint64 block = BlockSize();
  qint64 done = 0;
  while (done < size && Going()) {
    const qint64 want = std::min(block, size - done);
    ssize_t got;
    // pread takes its own offset and leaves the descriptor's position alone; a call interrupted by
    // a signal is repeated.
    do got = ::pread(FFile.Handle(), out + done, size_t(want), off_t(offset + done));
    while (got < 0 && errno == EINTR);
    if (got < 0) {
      // Saved at once, since the calls that follow may change errno.
      const int err = errno;
      std::lock_guard lock(FMutex);
      FError = QStringLiteral("cannot read %1: %2").arg(FName, QString::fromLocal8Bit(std::strerror(err)));
      FFailed.store(true, std::memory_order_release);
      break;
    }
    GReads.fetch_add(1, std::memory_order_relaxed);
    GBytes.fetch_add(std::uint64_t(got), std::memory_order_relaxed);
    if (got == 0) break;  // the end of the file
    FBytesRead.fetch_add(got, std::memory_order_relaxed);
    if (FirstRead(offset + done, got)) NoteCallProgress();
    done += got;
  }
  // Bytes read before a stop or an error still count, so a short answer alone does not tell the
  // cause.
  return done;
}

bool TFileSource::ReadExactAt(qint64 offset, void *data, qint64 size) {
  return ReadAt(offset, data, size) == size;
}

QByteArray TFileSource::Read(qint64 offset, qint64 size) {
  if (offset < 0 || size <= 0 || offset >= Size()) return {};
  // Cut to the file's end before memory is taken: offset 90 and size 50 in a 100-byte file
  // allocate 10.
  QByteArray bytes(qsizetype(std::min(size, Size() - offset)), Qt::Uninitialized);
  bytes.truncate(qsizetype(ReadAt(offset, bytes.data(), bytes.size())));
  return bytes;
}

QString TFileSource::Error() const {
  if (!IsOpen()) return FFile.Error();
  if (Stopped()) return QStringLiteral("the read of %1 was given up").arg(FName);
  std::lock_guard lock(FMutex);
  return FError;
}

TFileSourceDevice::TFileSourceDevice(TFileSource &source) : FSource(source) {
  open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 TFileSourceDevice::readData(char *data, qint64 maxSize) {
  const qint64 got = FSource.ReadAt(pos(), data, maxSize);
  // Zero with neither flag set is the end of the file. After a partial read the bytes are
  // delivered first, and the error waits for a call that gets none.
  if (got > 0 || !(FSource.Stopped() || FSource.Failed())) return got;
  setErrorString(FSource.Error());
  return -1;
}

void SetFileSourceThrottle(std::chrono::microseconds perBlock, qint64 blockSize) {
  // At least 1: a block of 0 would make ReadAt ask for nothing and take the answer for the end of
  // the file.
  GThrottleBlock.store(std::max<qint64>(blockSize, 1), std::memory_order_relaxed);
  GThrottleUs.store(std::max<std::int64_t>(perBlock.count(), 0), std::memory_order_relaxed);
}

TFileSourceCounts FileSourceCounts() {
  return {GReads.load(std::memory_order_relaxed), GBytes.load(std::memory_order_relaxed)};
}
