// WebP through libwebp, which scales while it decodes: the picture is
// written at the reduced size straight into the bitmap. An animation gives
// its first frame where that frame lies on the canvas, the rest of the
// canvas transparent (opaque black for a canvas without alpha), as Qt's
// reader composes frame 0; the canvas is known from the file's chunks
// before anything of its size is taken (Qt's reader takes and clears it as
// soon as it is asked the size). A lossless picture is still decoded whole
// inside libwebp (its back references reach anywhere into the picture); the
// copy at full size that Qt's reader adds is gone all the same.

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <memory>

#include "PixelBudget.h"
#include "ZELBoxReducer.h"
#include "ZELReducedDecode.h"

namespace {

constexpr size_t kSliceBytes = size_t(64) << 10;

struct TDemuxFree {
  void operator()(WebPDemuxer *demux) const { WebPDemuxDelete(demux); }
};

// libwebp decodes a lossless picture whole at 4 bytes a pixel, whatever
// size it delivers: that copy and the picture delivered (`delivered` bytes)
// are held to the budget together.
bool LosslessWithinBudget(const uint8_t *data, size_t size, int64_t delivered, QString *error) {
  WebPBitstreamFeatures features;
  return WebPGetFeatures(data, size, &features) != VP8_STATUS_OK || features.format != 2 ||
         WithinPixelBudgetMemory(int64_t(features.width) * features.height * 4 + delivered,
                                 QStringLiteral("a lossless WebP picture of %1 x %2 pixels")
                                     .arg(features.width)
                                     .arg(features.height),
                                 error);
}

// factor 0: ReducedThumbnailFactor.
TReducedResult DecodeWebp(const uint8_t *data, size_t size, int factor, TBitmap32 &bitmap, QString *error) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK)
    return ReducedFailure(error, QStringLiteral("not a WebP file"));
  if (!ReducedSizeAllowed(features.width, features.height, error)) return TReducedResult::Failed;
  if (factor <= 0) factor = ReducedThumbnailFactor(features.width, features.height);
  const int canvasWidth = TBoxReducer::ReducedSide(features.width, factor),
            canvasHeight = TBoxReducer::ReducedSide(features.height, factor);
  if (!WithinPixelBudget(canvasWidth, canvasHeight, error)) return TReducedResult::Failed;

  // The picture, or an animation's first frame and its place.
  const uint8_t *frame = data;
  size_t frameSize = size;
  int left = 0, top = 0, width = features.width, height = features.height;
  std::unique_ptr<WebPDemuxer, TDemuxFree> demux;
  if (features.has_animation) {
    const WebPData whole{data, size};
    demux.reset(WebPDemux(&whole));
    WebPIterator first;
    if (!demux || !WebPDemuxGetFrame(demux.get(), 1, &first))
      return ReducedFailure(error, QStringLiteral("WebP: the animation has no readable frame"));
    frame = first.fragment.bytes;
    frameSize = first.fragment.size;
    left = first.x_offset;
    top = first.y_offset;
    width = first.width;
    height = first.height;
    WebPDemuxReleaseIterator(&first);
  }
  if (!LosslessWithinBudget(frame, frameSize, int64_t(canvasWidth) * canvasHeight * 4, error))
    return TReducedResult::Failed;
  TBitmap32 result;
  if (!result.SetSize(canvasWidth, canvasHeight) || result.Empty())
    return ReducedFailure(error, QStringLiteral("out of memory"));
  if (features.has_animation && !features.has_alpha) result.Clear(Color32(0, 0, 0));

  const int x = std::min(left / factor, result.Width() - 1), y = std::min(top / factor, result.Height() - 1);
  const int scaledWidth = std::min(TBoxReducer::ReducedSide(width, factor), result.Width() - x);
  const int scaledHeight = std::min(TBoxReducer::ReducedSide(height, factor), result.Height() - y);

  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config))
    return ReducedFailure(error, QStringLiteral("WebP: libwebp is unusable"));
  config.options.use_scaling = scaledWidth != width || scaledHeight != height;
  config.options.scaled_width = scaledWidth;
  config.options.scaled_height = scaledHeight;
  config.output.colorspace = MODE_BGRA;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = reinterpret_cast<uint8_t *>(result.ScanLine(y) + x);
  config.output.u.RGBA.stride = int(result.Stride());
  config.output.u.RGBA.size = size_t(result.Stride()) * size_t(scaledHeight - 1) + size_t(scaledWidth) * 4;
  // Given a slice more at a time (of the data in place, not copied), so that
  // the decode can be given up between slices, and tells how far it has come.
  VP8StatusCode status = VP8_STATUS_OUT_OF_MEMORY;
  if (WebPIDecoder *const decoder = WebPIDecode(nullptr, 0, &config)) {
    status = VP8_STATUS_SUSPENDED;
    for (size_t at = 0; at < frameSize && status == VP8_STATUS_SUSPENDED;) {
      if (ReducedDecodeAbandoned(at)) {
        status = VP8_STATUS_USER_ABORT;
        break;
      }
      at += std::min(kSliceBytes, frameSize - at);
      status = WebPIUpdate(decoder, frame, at);
    }
    WebPIDelete(decoder);
  }
  WebPFreeDecBuffer(&config.output);
  if (status == VP8_STATUS_USER_ABORT)
    return ReducedFailure(error, QStringLiteral("WebP: %1").arg(kAbandonedDecode));
  if (status == VP8_STATUS_SUSPENDED)
    return ReducedFailure(error, QStringLiteral("WebP: the file is cut short"));
  if (status != VP8_STATUS_OK)
    return ReducedFailure(error,
                          QStringLiteral("WebP: the picture cannot be decoded (status %1)").arg(int(status)));
  bitmap = std::move(result);
  return TReducedResult::Decoded;
}

}  // namespace

TReducedResult DecodeReducedWebp(const uint8_t *data, size_t size, TBitmap32 &bitmap, QString *error) {
  return DecodeWebp(data, size, 0, bitmap, error);
}

TReducedResult DecodeWebpAnimation(const QByteArray &data, int factor, TBitmap32 &bitmap, QString *error) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(data.constData());
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes, size_t(data.size()), &features) != VP8_STATUS_OK || !features.has_animation)
    return TReducedResult::NotHandled;
  return DecodeWebp(bytes, size_t(data.size()), factor, bitmap, error);
}

bool WebpWithinBudget(const QByteArray &data, QSize delivered, QString *error) {
  return LosslessWithinBudget(reinterpret_cast<const uint8_t *>(data.constData()), size_t(data.size()),
                              int64_t(delivered.width()) * delivered.height() * 4, error);
}

QSize WebpAnimationCanvas(const QByteArray &head) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(reinterpret_cast<const uint8_t *>(head.constData()), size_t(head.size()), &features) !=
          VP8_STATUS_OK ||
      !features.has_animation)
    return {};
  return QSize(features.width, features.height);
}
