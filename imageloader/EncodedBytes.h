#pragma once
// The bytes of an encoded picture as a decoder reads them: a file read where
// it lies (TFileSource: pread in blocks that look at the stop flag and count
// as progress), a random-access device (a loader's stream), or bytes in
// memory (a picture inside another file, a test's). A view may be a range of
// any of them (an icon's PNG inside the icon file). Decoders ask for the
// bytes they need at the offsets they need: nothing is read whole, and the
// file's first kilobytes, which every reader asks for, are read once.
//
// TEncodedDevice shows Qt's readers a file as a list of pieces, each a range
// of the bytes or a few bytes of its own: the file without some chunks, or
// with a header field changed, without a copy of the rest. How far a reader
// has read is the progress of the call it runs in (ReportCallProgress).
//
// Thread contract: a view over a file source may be read from several
// threads at once (pread keeps no position); one over a device or a
// TEncodedDevice belongs to the thread that reads it.

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>
#include <cstdint>
#include <memory>
#include <utility>

class TFileSource;

class TEncodedBytes {
 public:
  TEncodedBytes() = default;
  explicit TEncodedBytes(TFileSource &file);
  // A random-access device (not a sequential one: it is read at offsets).
  explicit TEncodedBytes(QIODevice &device);
  // Bytes in memory stand for a file wherever one is read.
  TEncodedBytes(const QByteArray &data);  // NOLINT(google-explicit-constructor)

  // The range [offset, offset + size) of these bytes, cut to them.
  TEncodedBytes Range(qint64 offset, qint64 size) const;

  qint64 Size() const { return FSize; }
  bool IsFile() const { return FFile != nullptr; }
  // The bytes at offset, fewer at the end, after a failed read or once the
  // call is given up (Stopped()).
  qint64 ReadAt(qint64 offset, void *data, qint64 size) const;
  bool ReadExactAt(qint64 offset, void *data, qint64 size) const {
    return ReadAt(offset, data, size) == size;
  }
  QByteArray Read(qint64 offset, qint64 size) const;
  // All of it, for a decoder that needs a small picture whole (an icon);
  // empty when it is larger than maxSize or cannot be read.
  QByteArray ReadAll(qint64 maxSize) const;

  // The call was given up while a read of these bytes ran.
  bool Stopped() const;
  // Why a read ended short: the file's error, that it was given up, or
  // empty for the end of the bytes.
  QString Error() const;

 private:
  // The file's first bytes, read once and kept for the views of one file:
  // every reader of a picture asks for them (to tell its format, to read its
  // header), most more than once.
  struct THead;
  static constexpr qint64 kHeadBytes = qint64(16) << 10;
  // Reads of the file or device itself, at an offset of the whole.
  qint64 ReadWhole(qint64 at, void *data, qint64 size) const;

  TFileSource *FFile = nullptr;
  QIODevice *FDevice = nullptr;
  QByteArray FData;
  qint64 FBase = 0, FSize = 0;
  std::shared_ptr<THead> FHead;
};

// A piece of what a TEncodedDevice shows: a range of the bytes, or bytes of
// its own (Own not empty).
struct TEncodedPiece {
  qint64 Offset = 0, Size = 0;
  QByteArray Own;
};

class TEncodedDevice final : public QIODevice {
 public:
  // The pieces one after the other (none: the bytes as they are). Opened
  // read-only, unbuffered.
  explicit TEncodedDevice(const TEncodedBytes &bytes, QList<TEncodedPiece> pieces = {});
  bool isSequential() const override { return false; }
  qint64 size() const override { return FSize; }

 protected:
  qint64 readData(char *data, qint64 maxSize) override;
  qint64 writeData(const char *, qint64) override { return -1; }

 private:
  TEncodedBytes FBytes;
  QList<TEncodedPiece> FPieces;
  QList<qint64> FStarts;  // where each piece starts in what the device shows
  qint64 FSize = 0;
};

// Reads bytes front to back through a block of its own, for decoders that
// ask for a few bytes at a time (libpng's chunks, run-length codes, a GIF's
// sub-blocks): one read of the file a block.
class TEncodedReader {
 public:
  static constexpr qint64 kBlock = qint64(256) << 10;

  explicit TEncodedReader(TEncodedBytes bytes, qint64 at = 0, qint64 block = kBlock)
      : FBytes(std::move(bytes)), FAt(at), FBlockSize(block) {}
  const TEncodedBytes &Bytes() const { return FBytes; }
  qint64 At() const { return FAt; }
  void Seek(qint64 at) { FAt = at; }
  void Skip(qint64 n) { FAt += n; }
  // The next byte, or -1 at the end (or a read that ended short).
  int Byte();
  // Up to n bytes into to: fewer at the end (or a read that ended short).
  qint64 Read(void *to, qint64 n);
  QByteArray Take(qint64 n);
  bool AtEnd() const { return FAt >= FBytes.Size(); }

 private:
  bool Fill();
  TEncodedBytes FBytes;
  qint64 FAt = 0, FBlockSize;
  QByteArray FBlock;
  qint64 FBlockAt = 0;
};
