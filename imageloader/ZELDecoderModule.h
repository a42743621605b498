#pragma once
// The program's side of the decoder module (decoders/DecoderModule.h): the
// module that holds ImageMagick, LibRaw and libheif is opened on first use,
// once per process, and stays open. It is looked for at the path in
// ZEL_DECODERS_MODULE when that is set (and only there), else beside the
// program (its folder's "../lib", the folder itself, its "lib"), else where
// the build put it. A module that is missing, does not load or is of
// another version is reported once in the log; every decoder call then
// fails with that reason instead of decoding.
// Thread contract: any thread may call at any time.

#include <QByteArray>
#include <QString>

#include "AbandonableCall.h"
#include "DecoderModule.h"
#include "FileSource.h"
#include "TBitmap32.h"

static_assert(kDecoderMaxSide == TBitmap32::kMaxSide && kDecoderMaxPixels == TBitmap32::kMaxPixels,
              "the decoder module's size cap is the bitmap's");

// The module's table; nullptr, with the reason in *error, when it cannot be
// used.
const TDecoderTable *DecoderModule(QString *error = nullptr);

// A decoder's frame as a TBitmap32, held to the pixel budget; a library's
// own refusal becomes the thread's PixelBudgetRefusal. The bitmap
// stays empty until the decoder asks for its frame. The decoder's progress
// is the calling thread's call's (ReportCallProgress), and it is told to
// stop once that call is given up (CallCancelled).
class TBitmapFrameSink final : public TDecoderFrameSink {
 public:
  uint8_t *Frame(int width, int height, ptrdiff_t &stride) override;
  bool Allows(int64_t width, int64_t height) override;
  bool AllowsMemory(int64_t bytes, const QString &what) override;
  bool AllowsPeak(int64_t bytes, const QString &what) override;
  int64_t PeakBudget() const override;
  int64_t PixelBudget() const override;
  void Refused(const QString &why) override;
  bool Progress(uint64_t position) override;
  TBitmap32 Bitmap;
};

// The module's reader of a file read where it lies: the source's reads,
// counted, watched and stopped as its are (FileSource.h). A library's reads
// on threads of its own (libheif's, OpenMP's) look at the stop flag of the
// thread that made the reader, and are progress of its call.
// Thread contract: made on the thread whose call reads; read from any.
class TFileSourceReader final : public TDecoderReader {
 public:
  explicit TFileSourceReader(TFileSource &source) : FSource(source), FFlag(CurrentCancelFlag()) {}
  int64_t Size() const override { return FSource.Size(); }
  int64_t ReadAt(int64_t offset, void *data, int64_t size) override;
  bool Stopped() const override { return FSource.Stopped(); }
  int Descriptor() const override { return FSource.Handle(); }

 private:
  TFileSource &FSource;
  const TCancelFlagPtr FFlag;
};

// Bytes already in memory (another file's part, a caller's own copy),
// read as a file. The bytes outlive it.
class TByteArrayReader final : public TDecoderReader {
 public:
  explicit TByteArrayReader(const QByteArray &data) : FData(data) {}
  int64_t Size() const override { return FData.size(); }
  int64_t ReadAt(int64_t offset, void *data, int64_t size) override;
  bool Stopped() const override { return false; }
  int Descriptor() const override { return -1; }

 private:
  const QByteArray &FData;
};
