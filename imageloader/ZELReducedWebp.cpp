// WebP through libwebp, which scales while it decodes: the picture is
// written at the reduced size straight into the bitmap. An animation gives
// its first frame where that frame lies on the canvas, the rest of the
// canvas transparent (opaque black for a canvas without alpha), as Qt's
// reader composes frame 0; the canvas is known from the file's chunks
// before anything of its size is taken (Qt's reader takes and clears it as
// soon as it is asked the size). The file is read where it lies, a slice at
// a time handed to libwebp's incremental decoder (an animation up to the
// end of its first frame), and the decode can be given up between slices.
// libwebp keeps the compressed bytes it still needs, and decodes a lossless
// picture whole (its back references reach anywhere into the picture): both
// are held to the budget with the picture delivered.

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <memory>

#include "PixelBudget.h"
#include "ZELBoxReducer.h"
#include "ZELReducedDecode.h"

namespace {

constexpr qint64 kSliceBytes = qint64(64) << 10;

struct TDemuxFree {
  void operator()(WebPDemuxer *demux) const { WebPDemuxDelete(demux); }
};
using TDemux = std::unique_ptr<WebPDemuxer, TDemuxFree>;

TReducedResult GivenUp(QString *error) {
  return ReducedFailure(error, QStringLiteral("WebP: %1").arg(kAbandonedDecode));
}

// Reads on after the file's first bytes in *prefix until it holds length
// of them (or the file ends); false when nothing more came.
bool ReadOn(const TEncodedBytes &bytes, QByteArray &prefix, qint64 length) {
  const QByteArray more = bytes.Read(prefix.size(), length - prefix.size());
  prefix += more;
  return !more.isEmpty();
}

// The file's first bytes in *prefix, as many as libwebp needs to tell the
// picture's features (a still picture's bitstream header may follow a
// colour profile and other chunks); false when they cannot be told.
bool ReadFeatures(const TEncodedBytes &bytes, QByteArray &prefix, WebPBitstreamFeatures &features) {
  for (qint64 length = kSliceBytes;; length *= 4) {
    const bool more = ReadOn(bytes, prefix, length);
    const VP8StatusCode status = WebPGetFeatures(reinterpret_cast<const uint8_t *>(prefix.constData()),
                                                 size_t(prefix.size()), &features);
    if (status == VP8_STATUS_OK) return true;
    if (status != VP8_STATUS_NOT_ENOUGH_DATA || !more) return false;
  }
}

// An animation's first frame: where its bitstream lies in the file and
// where the frame lies on the canvas.
struct TFirstFrame {
  qint64 Offset = 0, Size = 0;
  int Left = 0, Top = 0, Width = 0, Height = 0;
};

// The file read on in *prefix up to the end of the animation's first frame.
bool ReadFirstFrame(const TEncodedBytes &bytes, QByteArray &prefix, TFirstFrame &frame) {
  for (qint64 length = std::max<qint64>(prefix.size(), kSliceBytes);; length *= 4) {
    const bool more = ReadOn(bytes, prefix, length);
    const WebPData data{reinterpret_cast<const uint8_t *>(prefix.constData()), size_t(prefix.size())};
    WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
    const TDemux demux(WebPDemuxPartial(&data, &state));
    WebPIterator first;
    if (demux && WebPDemuxGetFrame(demux.get(), 1, &first)) {
      const bool complete = first.complete != 0;
      frame = {first.fragment.bytes - data.bytes,
               qint64(first.fragment.size),
               first.x_offset,
               first.y_offset,
               first.width,
               first.height};
      WebPDemuxReleaseIterator(&first);
      if (complete) return true;
    }
    if (state == WEBP_DEMUX_PARSE_ERROR || !more) return false;
  }
}

// libwebp decodes a lossless picture whole at 4 bytes a pixel, whatever
// size it delivers, and keeps the compressed bytes it has not done with:
// those and the picture delivered (`delivered` bytes) are held to the budget
// together.
bool HeldWithinBudget(const WebPBitstreamFeatures &features, qint64 compressed, int64_t delivered,
                      QString *error) {
  const int64_t whole = features.format == 2 ? int64_t(features.width) * features.height * 4 : 0;
  return WithinPixelBudgetMemory(
      whole + compressed + delivered,
      QStringLiteral("a %1 WebP picture of %2 x %3 pixels")
          .arg(features.format == 2 ? QStringLiteral("lossless") : QStringLiteral("lossy"))
          .arg(features.width)
          .arg(features.height),
      error);
}

}  // namespace

TReducedResult DecodeWebp(const TEncodedBytes &bytes, int factor, TBitmap32 &bitmap, QString *error) {
  // The file's first bytes, read once: they begin what libwebp is given.
  QByteArray prefix;
  WebPBitstreamFeatures features;
  if (!ReadFeatures(bytes, prefix, features))
    return bytes.Stopped() ? GivenUp(error) : ReducedFailure(error, QStringLiteral("not a WebP file"));
  if (!ReducedSizeAllowed(features.width, features.height, error)) return TReducedResult::Failed;
  if (factor <= 0) factor = ReducedThumbnailFactor(features.width, features.height);
  const int canvasWidth = TBoxReducer::ReducedSide(features.width, factor),
            canvasHeight = TBoxReducer::ReducedSide(features.height, factor);
  if (!WithinPixelBudget(canvasWidth, canvasHeight, error)) return TReducedResult::Failed;

  // The picture: what was read, then the rest of the file; or an
  // animation's first frame, within what was read, and its place.
  const bool animated = features.has_animation;
  TFirstFrame first{0, bytes.Size(), 0, 0, features.width, features.height};
  if (animated && !ReadFirstFrame(bytes, prefix, first))
    return bytes.Stopped()
               ? GivenUp(error)
               : ReducedFailure(error, QStringLiteral("WebP: the animation has no readable frame"));
  const QByteArray start = animated ? prefix.mid(qsizetype(first.Offset), qsizetype(first.Size)) : prefix;
  const TEncodedBytes rest = animated ? TEncodedBytes() : bytes.Range(prefix.size(), bytes.Size());
  // The frame's own bitstream says whether it is lossless.
  WebPBitstreamFeatures bitstream = features;
  if (animated && WebPGetFeatures(reinterpret_cast<const uint8_t *>(start.constData()), size_t(start.size()),
                                  &bitstream) != VP8_STATUS_OK)
    return ReducedFailure(error, QStringLiteral("WebP: the animation has no readable frame"));
  if (!HeldWithinBudget(bitstream, prefix.size() + start.size() + rest.Size(),
                        int64_t(canvasWidth) * canvasHeight * 4, error))
    return TReducedResult::Failed;
  TBitmap32 result;
  if (!result.SetSize(canvasWidth, canvasHeight) || result.Empty())
    return ReducedFailure(error, QStringLiteral("out of memory"));
  if (animated && !features.has_alpha) result.Clear(Color32(0, 0, 0));

  const int x = std::min(first.Left / factor, result.Width() - 1),
            y = std::min(first.Top / factor, result.Height() - 1);
  const int scaledWidth = std::min(TBoxReducer::ReducedSide(first.Width, factor), result.Width() - x);
  const int scaledHeight = std::min(TBoxReducer::ReducedSide(first.Height, factor), result.Height() - y);

  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config))
    return ReducedFailure(error, QStringLiteral("WebP: libwebp is unusable"));
  config.options.use_scaling = scaledWidth != first.Width || scaledHeight != first.Height;
  config.options.scaled_width = scaledWidth;
  config.options.scaled_height = scaledHeight;
  config.output.colorspace = MODE_BGRA;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = reinterpret_cast<uint8_t *>(result.ScanLine(y) + x);
  config.output.u.RGBA.stride = int(result.Stride());
  config.output.u.RGBA.size = size_t(result.Stride()) * size_t(scaledHeight - 1) + size_t(scaledWidth) * 4;
  // Given a slice more at a time, so that the decode can be given up
  // between slices, and tells how far it has come.
  VP8StatusCode status = VP8_STATUS_OUT_OF_MEMORY;
  if (WebPIDecoder *const decoder = WebPIDecode(nullptr, 0, &config)) {
    status = VP8_STATUS_SUSPENDED;
    for (qint64 at = 0; at < start.size() + rest.Size() && status == VP8_STATUS_SUSPENDED;) {
      if (ReducedDecodeAbandoned(uint64_t(at))) {
        status = VP8_STATUS_USER_ABORT;
        break;
      }
      const QByteArray slice = at < start.size() ? start.mid(qsizetype(at), qsizetype(kSliceBytes))
                                                 : rest.Read(at - start.size(), kSliceBytes);
      if (slice.isEmpty()) break;  // cut short, or given up in the read
      at += slice.size();
      status =
          WebPIAppend(decoder, reinterpret_cast<const uint8_t *>(slice.constData()), size_t(slice.size()));
    }
    WebPIDelete(decoder);
  }
  WebPFreeDecBuffer(&config.output);
  if (status == VP8_STATUS_USER_ABORT || bytes.Stopped()) return GivenUp(error);
  if (status == VP8_STATUS_SUSPENDED)
    return ReducedFailure(error, QStringLiteral("WebP: the file is cut short"));
  if (status != VP8_STATUS_OK)
    return ReducedFailure(error,
                          QStringLiteral("WebP: the picture cannot be decoded (status %1)").arg(int(status)));
  bitmap = std::move(result);
  return TReducedResult::Decoded;
}

TReducedResult DecodeReducedWebp(const TEncodedBytes &bytes, TBitmap32 &bitmap, QString *error) {
  return DecodeWebp(bytes, 0, bitmap, error);
}

QSize WebpAnimationCanvas(const QByteArray &head) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(reinterpret_cast<const uint8_t *>(head.constData()), size_t(head.size()), &features) !=
          VP8_STATUS_OK ||
      !features.has_animation)
    return {};
  return QSize(features.width, features.height);
}
