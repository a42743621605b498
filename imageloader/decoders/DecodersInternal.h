#pragma once
// The module's entries, one file per library; DecodersTable.cpp gathers them.

#include <algorithm>
#include <atomic>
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

inline bool Fail(QString *error, const QString &why) {
  if (error) *error = why;
  return false;
}

inline bool SizeAllowed(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= kDecoderMaxSide && height <= kDecoderMaxSide &&
         width * height <= kDecoderMaxPixels;
}

bool MagickReady(QString *error);
bool MagickDecode(const QByteArray &data, const char *coder, TDecoderFrameSink &sink, QString *error);
bool MagickPing(const QByteArray &data, const char *coder, int &width, int &height);
bool MagickEncodeGif(const uint8_t *pixels, int width, int height, ptrdiff_t stride, QByteArray &out,
                     QString *error);

bool RawDevelop(const char *path, bool half, TDecoderFrameSink &sink, QString *error);
bool RawThumbnail(const char *path, TDecoderFrameSink &sink, TRawThumbnail &thumbnail, QString *error);
bool RawSize(const char *path, bool half, int &width, int &height, QString *error);
bool RawDevelopUnturned(const char *path, TDecoderFrameSink *sink, int &width, int &height, int &code,
                        QString *error);

bool HeifCheck(const uint8_t *head, size_t size);
void HeifDecoders(bool &hevc, bool &av1);
bool HeifDecode(const QByteArray &data, bool thumbnail, TDecoderFrameSink &sink, QString *error);
bool HeifInfo(const QByteArray &data, int &width, int &height, QByteArray *exifTiff);

}  // namespace zel_decoders
