/*
 * Gives encoded data from a file, a device or memory one interface for reads by offset, and builds
 * two sequential readers on it. TEncodedBytes is the view, whose copies and ranges share one
 * cached head of the source. TEncodedDevice joins pieces of it into a QIODevice, and
 * TEncodedReader walks it through one block buffer. Trouble shows as a short count, so callers
 * compare what they got with what they asked for.
 */
#include "EncodedBytes.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "AbandonableCall.h"
#include "FileSource.h"

// Held by shared_ptr, since a once_flag can't be copied and all copies of a view should share one
// read of the head.
struct TEncodedBytes::THead {
  std::once_flag Read;
  QByteArray Bytes;
};

TEncodedBytes::TEncodedBytes(TFileSource &file)
    : FFile(&file), FSize(file.Size()), FHead(std::make_shared<THead>()) {}

// Only the device's address is kept, so it must outlive this view and its copies. A negative size
// counts as 0.
TEncodedBytes::TEncodedBytes(QIODevice &device)
    : FDevice(&device), FSize(std::max<qint64>(device.size(), 0)), FHead(std::make_shared<THead>()) {}

// No head is made here; reads from memory return before FHead is used.
TEncodedBytes::TEncodedBytes(const QByteArray &data) : FData(data), FSize(data.size()) {}

// Offsets count from this view, not the source: with FBase 100 and FSize 50, Range(40, 30) gives
// FBase 140 and FSize 10.
TEncodedBytes TEncodedBytes::Range(qint64 offset, qint64 size) const {
  TEncodedBytes range = *this;
  offset = std::clamp<qint64>(offset, 0, FSize);
  range.FBase = FBase + offset;
  range.FSize = std::clamp<qint64>(size, 0, FSize - offset);
  return range;
}

// Here at counts from the start of the source. Needs a file or a device; for a device, a failed
// seek or read becomes 0 bytes.
qint64 TEncodedBytes::ReadWhole(qint64 at, void *data, qint64 size) const {
  if (FFile) return FFile->ReadAt(at, data, size);
  if (!FDevice->seek(at)) return 0;
  return std::max<qint64>(FDevice->read(static_cast<char *>(data), size), 0);
}

qint64 TEncodedBytes::ReadAt(qint64 offset, void *data, qint64 size) const {
  if (offset < 0 || size <= 0 || offset >= FSize) return 0;
  size = std::min(size, FSize - offset);
  if (!FFile && !FDevice) {
    std::memcpy(data, FData.constData() + FBase + offset, size_t(size));
    return size;
  }
  qint64 at = FBase + offset, done = 0;
  if (at < kHeadBytes) {
    // Runs once for all copies, while other threads wait. It reads from offset 0 and by the
    // source's full size, as this view may be a small range.
    std::call_once(FHead->Read, [this] {
      const qint64 whole = FFile ? FFile->Size() : std::max<qint64>(FDevice->size(), 0);
      QByteArray head(qsizetype(std::min(kHeadBytes, whole)), Qt::Uninitialized);
      head.truncate(qsizetype(ReadWhole(0, head.data(), head.size())));
      FHead->Bytes = std::move(head);
    });
    // A head cut short (the read given up) serves what it holds.
    if (at < FHead->Bytes.size()) {
      // If the head holds 1000 bytes, a read of 300 at 900 takes 100 here and 200 from the source
      // at 1000.
      done = std::min<qint64>(size, FHead->Bytes.size() - at);
      std::memcpy(data, FHead->Bytes.constData() + at, size_t(done));
      at += done;
    }
  }
  if (done < size) done += ReadWhole(at, static_cast<char *>(data) + done, size - done);
  return done;
}

QByteArray TEncodedBytes::Read(qint64 offset, qint64 size) const {
  if (offset < 0 || size <= 0 || offset >= FSize) return {};
  if (!FFile && !FDevice)
    return FData.mid(qsizetype(FBase + offset), qsizetype(std::min(size, FSize - offset)));
  QByteArray bytes(qsizetype(std::min(size, FSize - offset)), Qt::Uninitialized);
  bytes.truncate(qsizetype(ReadAt(offset, bytes.data(), bytes.size())));
  return bytes;
}

// All or nothing: a source over maxSize or a short read gives an empty array, just as an empty
// source does.
QByteArray TEncodedBytes::ReadAll(qint64 maxSize) const {
  if (FSize > maxSize) return {};
  QByteArray all = Read(0, FSize);
  return all.size() == FSize ? all : QByteArray();
}

bool TEncodedBytes::Stopped() const {
  return FFile && FFile->Stopped();
}

QString TEncodedBytes::Error() const {
  if (FFile) return FFile->Error();
  if (FDevice) return FDevice->errorString();
  return {};
}

TEncodedDevice::TEncodedDevice(const TEncodedBytes &bytes, QList<TEncodedPiece> pieces)
    : FBytes(bytes), FPieces(std::move(pieces)) {
  if (FPieces.isEmpty()) FPieces = {TEncodedPiece{0, bytes.Size(), {}}};
  for (const TEncodedPiece &piece : FPieces) {
    // Each start is the sum of the sizes before it: pieces of 10, 5 and 20 bytes start at 0, 10
    // and 15.
    FStarts << FSize;
    FSize += piece.Own.isEmpty() ? piece.Size : piece.Own.size();
  }
  // Unbuffered, so QIODevice doesn't read ahead and pos() in readData is where the wanted bytes
  // begin.
  open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 TEncodedDevice::readData(char *data, qint64 maxSize) {
  // A file's reads look at the stop flag themselves, and count as progress
  // where they bring bytes not read before; any read is progress as far as
  // the reader has come (a reader's second pass over the bytes moves on as
  // its first did).
  if (!FBytes.IsFile() && CallCancelled()) {
    setErrorString(QStringLiteral("the decode was given up"));
    return -1;
  }
  qint64 at = pos(), done = 0;
  // The piece that holds `at`: the last that starts at or before it.
  qsizetype i = std::upper_bound(FStarts.begin(), FStarts.end(), at) - FStarts.begin() - 1;
  // With starts 0, 10 and 15 and at 12, i is 1 and inPiece 2; later pieces begin at inPiece 0.
  for (; i >= 0 && i < FPieces.size() && done < maxSize; ++i) {
    const TEncodedPiece &piece = FPieces[i];
    const qint64 inPiece = at - FStarts[i];
    const qint64 length = piece.Own.isEmpty() ? piece.Size : piece.Own.size();
    const qint64 n = std::min(maxSize - done, length - inPiece);
    if (n <= 0) continue;
    qint64 got = 0;
    if (!piece.Own.isEmpty()) {
      std::memcpy(data + done, piece.Own.constData() + inPiece, size_t(n));
      // This also keeps the block loop below from running for a piece with its own bytes.
      got = n;
    }
    // Block by block, each the progress of the reader's pass: a second pass
    // over bytes read before moves on as the first did.
    for (const qint64 block = TFileSource::BlockSize(); got < n;) {
      const qint64 want = std::min(block, n - got);
      const qint64 read = FBytes.ReadAt(piece.Offset + inPiece + got, data + done + got, want);
      got += read;
      ReportCallProgress(uint64_t(at + got));
      if (read < want) break;
    }
    done += got;
    at += got;
    // A short piece ends the read, or the next piece's bytes would land in the gap.
    if (got < n) break;
  }
  // Bytes already gathered are handed over first; a stopped file gives -1 only when a call brings
  // none.
  if (done > 0 || !FBytes.Stopped()) return done;
  setErrorString(FBytes.Error());
  return -1;
}

// Reloads from exactly FAt when it lies outside the block. False means the end or a failed read.
bool TEncodedReader::Fill() {
  if (FAt >= FBlockAt && FAt < FBlockAt + FBlock.size()) return true;
  FBlockAt = FAt;
  FBlock = FBytes.Read(FAt, FBlockSize);
  return !FBlock.isEmpty();
}

int TEncodedReader::Byte() {
  if (!Fill()) return -1;
  // Through quint8 a byte 0xFF becomes 255 and can't be taken for the -1 of the end.
  return quint8(FBlock[qsizetype(FAt++ - FBlockAt)]);
}

qint64 TEncodedReader::Read(void *to, qint64 n) {
  auto *out = static_cast<char *>(to);
  qint64 done = 0;
  while (done < n) {
    // What is left beyond the block goes straight from the bytes.
    if (!(FAt >= FBlockAt && FAt < FBlockAt + FBlock.size()) && n - done >= FBlockSize) {
      const qint64 got = FBytes.ReadAt(FAt, out + done, n - done);
      FAt += got;
      done += got;
      // ReadAt was asked for all the rest, so a short count is final.
      break;
    }
    if (!Fill()) break;
    const qint64 from = FAt - FBlockAt, piece = std::min<qint64>(n - done, FBlock.size() - from);
    std::memcpy(out + done, FBlock.constData() + from, size_t(piece));
    FAt += piece;
    done += piece;
  }
  return done;
}

QByteArray TEncodedReader::Take(qint64 n) {
  // Limited to what is left, so a huge n allocates no more than that and a negative one gives an
  // empty array.
  QByteArray out(qsizetype(std::clamp<qint64>(n, 0, std::max<qint64>(FBytes.Size() - FAt, 0))),
                 Qt::Uninitialized);
  out.truncate(qsizetype(Read(out.data(), out.size())));
  return out;
}
