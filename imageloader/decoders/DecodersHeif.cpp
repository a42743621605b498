// HEIF, HEIC and AVIF through libheif, from whole files in memory.

#include <libheif/heif.h>

#include <algorithm>
#include <memory>

#include "DecodersInternal.h"

namespace zel_decoders {
namespace {

struct THeifContextFree {
  void operator()(heif_context *c) const { heif_context_free(c); }
};
struct THeifHandleFree {
  void operator()(heif_image_handle *h) const { heif_image_handle_release(h); }
};
struct THeifImageFree {
  void operator()(heif_image *i) const { heif_image_release(i); }
};

// The context over data (which must outlive it) and its primary image.
bool OpenHeif(const QByteArray &data, std::unique_ptr<heif_context, THeifContextFree> &context,
              std::unique_ptr<heif_image_handle, THeifHandleFree> &primary, QString *error) {
  context.reset(heif_context_alloc());
  if (!context) return Fail(error, QStringLiteral("out of memory"));
  heif_error e = heif_context_read_from_memory_without_copy(context.get(), data.constData(),
                                                            size_t(data.size()), nullptr);
  if (e.code != heif_error_Ok) return Fail(error, QString::fromUtf8(e.message));
  heif_image_handle *handle = nullptr;
  e = heif_context_get_primary_image_handle(context.get(), &handle);
  if (e.code != heif_error_Ok || !handle) return Fail(error, QString::fromUtf8(e.message));
  primary.reset(handle);
  return true;
}

}  // namespace

bool HeifCheck(const uint8_t *head, size_t size) {
  if (!head || size < 12) return false;
  const heif_filetype_result kind = heif_check_filetype(head, int(std::min<size_t>(size, 64)));
  return kind == heif_filetype_yes_supported || kind == heif_filetype_maybe;
}

void HeifDecoders(bool &hevc, bool &av1) {
  hevc = heif_have_decoder_for_format(heif_compression_HEVC) != 0;
  av1 = heif_have_decoder_for_format(heif_compression_AV1) != 0;
}

bool HeifDecode(const QByteArray &data, bool thumbnail, TDecoderFrameSink &sink, QString *error) {
  try {
    std::unique_ptr<heif_context, THeifContextFree> context;
    std::unique_ptr<heif_image_handle, THeifHandleFree> handle;
    if (!OpenHeif(data, context, handle, error)) return false;
    if (thumbnail && heif_image_handle_get_number_of_thumbnails(handle.get()) > 0) {
      heif_item_id id = 0;
      heif_image_handle *thumb = nullptr;
      if (heif_image_handle_get_list_of_thumbnail_IDs(handle.get(), &id, 1) == 1 &&
          heif_image_handle_get_thumbnail(handle.get(), id, &thumb).code == heif_error_Ok && thumb)
        handle.reset(thumb);
    }
    const int width = heif_image_handle_get_width(handle.get()),
              height = heif_image_handle_get_height(handle.get());
    if (!SizeAllowed(width, height)) return Fail(error, QStringLiteral("the picture's size is not usable"));
    if (!sink.Allows(width, height))
      return Fail(error, QStringLiteral("the picture is larger than the program takes"));
    heif_image *raw = nullptr;
    const heif_error e =
        heif_decode_image(handle.get(), &raw, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr);
    if (e.code != heif_error_Ok || !raw) return Fail(error, QString::fromUtf8(e.message));
    std::unique_ptr<heif_image, THeifImageFree> image(raw);
    const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const uint8_t *pixels = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!pixels || !SizeAllowed(w, h) || stride < w * 4)
      return Fail(error, QStringLiteral("damaged HEIF picture"));
    ptrdiff_t outStride = 0;
    uint8_t *out = sink.Frame(w, h, outStride);
    if (!out) return Fail(error, QStringLiteral("out of memory"));
    for (int y = 0; y < h; ++y) {
      const uint8_t *p = pixels + size_t(y) * size_t(stride);
      uint8_t *row = out + ptrdiff_t(y) * outStride;
      for (int x = 0; x < w; ++x, p += 4, row += 4) {
        row[0] = p[2];
        row[1] = p[1];
        row[2] = p[0];
        row[3] = p[3];
      }
    }
    return true;
  } catch (const std::bad_alloc &) {
    return Fail(error, QStringLiteral("out of memory"));
  } catch (...) {
    return Fail(error, QStringLiteral("libheif failed"));
  }
}

bool HeifInfo(const QByteArray &data, int &width, int &height, QByteArray *exifTiff) {
  try {
    std::unique_ptr<heif_context, THeifContextFree> context;
    std::unique_ptr<heif_image_handle, THeifHandleFree> handle;
    if (!OpenHeif(data, context, handle, nullptr)) return false;
    width = heif_image_handle_get_width(handle.get());
    height = heif_image_handle_get_height(handle.get());
    if (exifTiff) {
      exifTiff->clear();
      heif_item_id id = 0;
      if (heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "Exif", &id, 1) == 1) {
        const size_t size = heif_image_handle_get_metadata_size(handle.get(), id);
        if (size > 4 && size < size_t(64) << 20) {
          QByteArray block(qsizetype(size), '\0');
          if (heif_image_handle_get_metadata(handle.get(), id, block.data()).code == heif_error_Ok) {
            // The item starts with the offset of the TIFF header after it.
            const quint32 offset = (quint32(quint8(block[0])) << 24) | (quint32(quint8(block[1])) << 16) |
                                   (quint32(quint8(block[2])) << 8) | quint32(quint8(block[3]));
            if (offset < size - 4) *exifTiff = block.mid(qsizetype(4 + offset));
          }
        }
      }
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace zel_decoders
