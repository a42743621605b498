#pragma once
// The module's entries, one file per library; DecodersTable.cpp gathers them.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "DecoderModule.h"

namespace zel_decoders {

// A sink's Progress as the libraries' callbacks reach it: the sink is asked
// only on the thread that called the entry (a library's helper threads see
// only whether it said stop), never with a position below one it was given
// (a library's own count of a stage may lag behind what was read for it),
// and once it said stop every later report says stop without asking it
// again.
class TProgressRelay {
 public:
  explicit TProgressRelay(TDecoderFrameSink *sink) : FSink(sink), FThread(std::this_thread::get_id()) {}
  TProgressRelay(const TProgressRelay &) = delete;
  TProgressRelay &operator=(const TProgressRelay &) = delete;

  // Whether to go on.
  bool Report(uint64_t position) {
    if (FStopped.load(std::memory_order_relaxed)) return false;
    if (!FSink || std::this_thread::get_id() != FThread) return true;
    FFurthest = std::max(FFurthest, position);
    if (FSink->Progress(FFurthest)) return true;
    FStopped.store(true, std::memory_order_relaxed);
    return false;
  }
  bool Stopped() const { return FStopped.load(std::memory_order_relaxed); }

 private:
  TDecoderFrameSink *FSink;
  std::thread::id FThread;
  uint64_t FFurthest = 0;
  std::atomic<bool> FStopped{false};
};

inline constexpr char kStoppedText[] = "the decode was stopped: the picture is no longer wanted";

// A file read as a stream, for the libraries that read one small piece
// after another (a byte, a box header): the reader's bytes through a buffer
// of kBlock (of the file's size, when that is less), refilled where the
// next read falls outside it. Reads past the end of the file, and every
// read once the reader stopped, come back short.
// Thread contract: one thread at a time.
class TBufferedFile {
 public:
  static constexpr int64_t kBlock = int64_t(1) << 20;

  explicit TBufferedFile(TDecoderReader &reader) : FReader(reader) {}
  TBufferedFile(const TBufferedFile &) = delete;
  TBufferedFile &operator=(const TBufferedFile &) = delete;

  int64_t Size() const { return FReader.Size(); }
  // The bytes of the file the buffer holds: what a library reading
  // through it holds of the file besides its own.
  int64_t BufferBytes() const { return std::clamp<int64_t>(Size(), 1, kBlock); }
  bool Stopped() const { return FReader.Stopped(); }
  int64_t Tell() const { return FPosition; }
  // Moves to offset (past the end is allowed: reads there come back empty).
  void Seek(int64_t offset) { FPosition = std::max<int64_t>(offset, 0); }
  // Up to size bytes from the position on, which moves past them.
  int64_t Read(void *data, int64_t size);
  // The next byte, or -1 at the end (or once stopped).
  int Byte() {
    if (FPosition >= FStart && FPosition < FStart + FFilled) return FData[size_t(FPosition++ - FStart)];
    uint8_t b = 0;
    return Read(&b, 1) == 1 ? b : -1;
  }

 private:
  // Fills the buffer from offset on; false when nothing is there.
  bool Fill(int64_t offset);

  TDecoderReader &FReader;
  std::unique_ptr<uint8_t[]> FData;
  int64_t FStart = 0, FFilled = 0, FPosition = 0;
};

inline bool Fail(QString *error, const QString &why) {
  if (error) *error = why;
  return false;
}

inline bool SizeAllowed(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= kDecoderMaxSide && height <= kDecoderMaxSide &&
         width * height <= kDecoderMaxPixels;
}

bool MagickReady(QString *error);
bool MagickDecode(TDecoderReader &file, const char *coder, TDecoderFrameSink &sink, QString *error);
bool MagickPing(TDecoderReader &file, const char *coder, int &width, int &height);
bool MagickEncodeGif(const uint8_t *pixels, int width, int height, ptrdiff_t stride, QByteArray &out,
                     QString *error);

bool RawDevelop(TDecoderReader &file, bool half, TDecoderFrameSink &sink, QString *error);
bool RawThumbnail(TDecoderReader &file, TDecoderFrameSink &sink, TRawThumbnail &thumbnail, QString *error);
bool RawSize(TDecoderReader &file, bool half, int &width, int &height, QString *error);
bool RawDevelopUnturned(TDecoderReader &file, TDecoderFrameSink *sink, int &width, int &height, int &code,
                        QString *error);

bool HeifCheck(const uint8_t *head, size_t size);
void HeifDecoders(bool &hevc, bool &av1);
bool HeifDecode(TDecoderReader &file, bool thumbnail, TDecoderFrameSink &sink, QString *error);
bool HeifInfo(TDecoderReader &file, int &width, int &height, QByteArray *exifTiff);

}  // namespace zel_decoders
