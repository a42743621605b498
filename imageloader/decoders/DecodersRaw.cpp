// Camera raw files through LibRaw: developed with the camera's white balance,
// at half size when asked, upright (LibRaw turns it by the camera's
// orientation). Each call has its own heap-allocated LibRaw object (the
// object is large and not shared between threads). LibRaw reads the file as
// a stream of ours over the program's reader, never by its name. What a
// develop will hold at its peak is held to the program's budget before
// anything is unpacked, and LibRaw's progress goes to the sink, which can
// stop it.

#include <libraw/libraw.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "DecodersInternal.h"

namespace zel_decoders {
namespace {

// LibRaw whose every byte decoded from is known, so a picture comes out the
// same in every build and every run. On a file cut short LibRaw's decoders
// stop early and leave what they never reached (rows of the raw storage, the
// rest of their bit buffers) as allocated, then develop it all the same.
// Here all that memory starts as zeroes: the object with its decoders' bit
// buffers, and the raw storage before the decoder writes to it.
class TRawProcessor final : public LibRaw {
 public:
  static void *operator new(size_t size) { return std::memset(::operator new(size), 0, size); }
  static void operator delete(void *object) { ::operator delete(object); }

  TRawProcessor() : LibRaw(LIBRAW_OPTIONS_NONE) {
    std::memset(static_cast<void *>(tls), 0, sizeof *tls);
    tls->init();
  }
  // LibRaw's own clean-up still reaches for the stream.
  ~TRawProcessor() override { recycle(); }

  int OpenFile(TDecoderReader &file) {
    FStream = std::make_unique<TStream>(file, *this);
    if (!FStream->valid()) return LIBRAW_IO_ERROR;
    return open_datastream(FStream.get());
  }

  int Unpack() {
    FStream->ClearOnSeek = true;
    FStream->Watching = FProgress != nullptr;
    const int rc = unpack();
    FStream->Watching = false;
    return rc;
  }

  // From here on LibRaw's progress goes to relay, which stops it when the
  // picture is no longer wanted: LibRaw's own progress reports and the
  // steps of its develop (an answer to stop throws LibRaw's cancel, which
  // its calls answer with LIBRAW_CANCELLED_BY_CALLBACK), and the bytes its
  // decoders read (a stop raises LibRaw's cancel flag, which they look at
  // row by row, and the file reads as ended). Once LibRaw has copied the
  // sensor's data into its working picture the raw storage is let go: the
  // develop never reads it again.
  void Watch(TProgressRelay &relay) {
    FProgress = &relay;
    set_progress_handler(OnProgress, this);
    callbacks.pre_subtractblack_cb = OnRawCopied;
    callbacks.pre_scalecolors_cb = OnStep<LIBRAW_PROGRESS_SCALE_COLORS>;
    callbacks.pre_preinterpolate_cb = OnStep<LIBRAW_PROGRESS_PRE_INTERPOLATE>;
    callbacks.pre_interpolate_cb = OnStep<LIBRAW_PROGRESS_INTERPOLATE>;
    callbacks.pre_converttorgb_cb = OnStep<LIBRAW_PROGRESS_CONVERT_RGB>;
    callbacks.post_converttorgb_cb = OnStep<LIBRAW_PROGRESS_STRETCH>;
  }

  // The position of work done in a stage of LibRaw's: the stages' flags
  // grow in the order LibRaw goes through them.
  static uint64_t Position(uint64_t stage, uint64_t done) {
    return (stage << 32) | std::min<uint64_t>(done, 0xFFFFFFFFu);
  }

  // What LibRaw holds of the sensor's data from its unpack to the copy into
  // its working picture, as it allocates it: two bytes a photosite of a
  // mosaic or single-colour sensor, six of a three-channel decoder's, eight
  // where the decoder writes four channels.
  int64_t RawStorageBytes() {
    const libraw_image_sizes_t &s = imgdata.sizes;
    libraw_decoder_info_t info{};
    get_decoder_info(&info);
    int64_t width = s.raw_width, height = s.raw_height;
    if (!libraw_internal_data.internal_output_params.fuji_width) {
      width = std::max<int64_t>(width, int64_t(s.width) + s.left_margin);
      height = std::max<int64_t>(height, int64_t(s.height) + s.top_margin);
    }
    int64_t perPhotosite = 8;
    if (info.decoder_flags & LIBRAW_DECODER_3CHANNEL)
      perPhotosite = 6;
    else if (imgdata.idata.filters || imgdata.idata.colors == 1)
      perPhotosite = 2;
    else {
      width = std::max<int64_t>(s.width, s.raw_width);
      height = std::max<int64_t>(s.height, s.raw_height);
    }
    return width * (height + 8) * perPhotosite + libraw_internal_data.unpacker_data.meta_length;
  }

  // What LibRaw's decoder of this file takes beside the raw storage while it
  // unpacks, where that grows with the picture: a lossy CR3's second copy
  // of its planes, a four-shot Pentax's plane, a floating-point DNG's
  // samples before they become integers.
  int64_t DecoderBufferBytes() {
    const libraw_image_sizes_t &s = imgdata.sizes;
    const auto &u = libraw_internal_data.unpacker_data;
    libraw_decoder_info_t info{};
    get_decoder_info(&info);
    const std::string name = info.decoder_name ? info.decoder_name : "";
    const int64_t photosites = int64_t(s.raw_width) * s.raw_height;
    if (name == "crxLoadRaw()" && u.crx_track_selected >= 0 &&
        u.crx_track_selected < LIBRAW_CRXTRACKS_MAXCOUNT && u.crx_header[u.crx_track_selected].encType == 3)
      return photosites * 2;
    if (name == "pentax_4shot_load_raw()") return photosites * 2;
    if (name == "deflate_dng_load_raw()") return photosites * std::max<int64_t>(u.tiff_samples, 1) * 4;
    return 0;
  }

  // The bytes of the file LibRaw's stream holds.
  int64_t StreamBufferBytes() const { return FStream ? FStream->BufferBytes() : 0; }

  // Whether a read ran past the end of the file since it was opened.
  bool RanShort() const { return FStream && FStream->RanShort; }

  // What the file holds from where its raw data starts to its end; -1 when
  // LibRaw did not say where that is. (The length a directory states for
  // the data is not taken: it is often that of the first strip alone.)
  int64_t RawDataHeld() {
    const int64_t size = FStream ? int64_t(FStream->size()) : 0;
    const int64_t offset = libraw_internal_data.unpacker_data.data_offset;
    return offset > 0 && size > 0 ? std::max<int64_t>(size - offset, 0) : -1;
  }

  // For a file LibRaw finds no raw picture in: the largest picture its
  // directories or its maker note state, and the most data any of its
  // directories holds within the file.
  void StatedPicture(int64_t &width, int64_t &height, int64_t &held) {
    const int64_t size = FStream ? int64_t(FStream->size()) : 0;
    width = imgdata.makernotes.canon.SensorWidth;
    height = imgdata.makernotes.canon.SensorHeight;
    held = 0;
    const unsigned n = std::min<unsigned>(libraw_internal_data.identify_data.tiff_nifds, LIBRAW_IFD_MAXCOUNT);
    for (unsigned i = 0; i < n; ++i) {
      const tiff_ifd_t &d = tiff_ifd[i];
      if (int64_t(d.t_width) * d.t_height > width * height) {
        width = d.t_width;
        height = d.t_height;
      }
      if (d.offset > 0 && d.offset < size && d.bytes > 0)
        held = std::max<int64_t>(held, std::min<int64_t>(d.bytes, size - d.offset));
    }
  }

  bool FujiRotated() { return libraw_internal_data.internal_output_params.fuji_width != 0; }
  int FujiWidth() { return libraw_internal_data.internal_output_params.fuji_width; }

  // A thumbnail whose bytes run past the end of the file is refused: the
  // part not read would be whatever its buffer held.
  int UnpackThumbnail(bool &cutShort) {
    FStream->RanShort = false;
    const int rc = unpack_thumb();
    cutShort = FStream->RanShort;
    return rc;
  }

 private:
  // The file as LibRaw reads it: the program's reader through a buffer of
  // TBufferedFile::kBlock. LibRaw allocates the raw storage and then
  // positions the stream at the picture data before decoding into it: that
  // seek clears the storage. A read given up ends short, as at the end of
  // the file, and raises LibRaw's cancel flag.
  class TStream final : public LibRaw_abstract_datastream {
   public:
    TStream(TDecoderReader &file, TRawProcessor &owner) : FFile(file), FOwner(owner) {}
    int valid() override { return FFile.Size() > 0; }
    int read(void *data, size_t size, size_t count) override {
      const int64_t want = int64_t(size * count);
      if (!Going(size_t(want))) {
        RanShort = true;
        return 0;
      }
      const int64_t got = FFile.Read(data, want);
      if (got < want) RanShort = true;
      return int(got / int64_t(std::max<size_t>(size, 1)));
    }
    int get_char() override {
      if (!Going(1)) return -1;
      const int c = FFile.Byte();
      if (c < 0) RanShort = true;
      return c;
    }
    int seek(INT64 offset, int whence) override {
      if (std::exchange(ClearOnSeek, false)) FOwner.ClearRawStorage();
      const INT64 from = whence == SEEK_CUR ? FFile.Tell() : whence == SEEK_END ? FFile.Size() : 0;
      if (offset < -from) return -1;
      FFile.Seek(from + offset);
      return 0;
    }
    INT64 tell() override { return FFile.Tell(); }
    INT64 size() override { return FFile.Size(); }
    int eof() override { return FFile.Tell() >= FFile.Size(); }
    int64_t BufferBytes() const { return FFile.BufferBytes(); }
    // A line of at most size - 1 bytes, its end of line taken but not kept;
    // null when there is no line, or none that short.
    char *gets(char *line, int size) override {
      if (size < 1) return nullptr;
      int n = 0;
      for (;;) {
        if (n == size - 1) return nullptr;
        const int c = get_char();
        if (c < 0) {
          line[n] = 0;
          return n > 0 ? line : nullptr;
        }
        if (c == '\n') break;
        line[n++] = char(c);
      }
      line[n] = 0;
      return line;
    }
    // A decimal number ("%d") or a floating point one (anything else) after
    // white space; EOF when there is none.
    int scanf_one(const char *format, void *value) override {
      int c = get_char();
      while (c >= 0 && std::isspace(c)) c = get_char();
      const bool whole = std::strcmp(format, "%d") == 0;
      std::string text;
      while (c >= 0 && text.size() < 64 &&
             (std::isdigit(c) ||
              ((c == '-' || c == '+') && (text.empty() || text.back() == 'e' || text.back() == 'E')) ||
              (!whole && (c == '.' || c == 'e' || c == 'E')))) {
        text += char(c);
        c = get_char();
      }
      if (c >= 0) FFile.Seek(FFile.Tell() - 1);
      char *end = nullptr;
      if (whole) {
        const long v = std::strtol(text.c_str(), &end, 10);
        if (end == text.c_str()) return EOF;
        *static_cast<int *>(value) = int(v);
      } else {
        const float v = std::strtof(text.c_str(), &end);
        if (end == text.c_str()) return EOF;
        *static_cast<float *>(value) = v;
      }
      return 1;
    }
    // No second stream on the file, by its name or otherwise.
    void *make_jas_stream() override { return nullptr; }

    bool ClearOnSeek = false;
    bool RanShort = false;
    // While the raw data is decoded: how far into the file the decoder has
    // read is its progress.
    bool Watching = false;

   private:
    // Whether the decoder may go on reading. The reader ends a read given
    // up; while the raw data is decoded the progress is told every 256 KB
    // it reads, and a stop raises LibRaw's cancel flag, which its decoders
    // look at row by row.
    bool Going(size_t bytes) {
      if (FFile.Stopped()) {
        FOwner.setCancelFlag();
        return false;
      }
      if (!Watching) return true;
      FUnreported += bytes;
      if (FUnreported < (size_t(1) << 18)) return !FOwner.FProgress->Stopped();
      FUnreported = 0;
      const INT64 at = tell();
      if (FOwner.FProgress->Report(Position(LIBRAW_PROGRESS_LOAD_RAW, at > 0 ? uint64_t(at) : 0)))
        return true;
      FOwner.setCancelFlag();
      return false;
    }

    TBufferedFile FFile;
    TRawProcessor &FOwner;
    size_t FUnreported = 0;
  };

  static int OnProgress(void *self, enum LibRaw_progress stage, int done, int) {
    return static_cast<TRawProcessor *>(self)->FProgress->Report(Position(stage, uint64_t(std::max(done, 0))))
               ? 0
               : 1;
  }

  // A step of the develop begins (LibRaw hands over itself).
  static TRawProcessor &Of(void *context) {
    return *static_cast<TRawProcessor *>(static_cast<LibRaw *>(context));
  }
  template <uint64_t Stage>
  static void OnStep(void *context) {
    if (!Of(context).FProgress->Report(Position(Stage, 0))) throw LIBRAW_EXCEPTION_CANCELLED_BY_CALLBACK;
  }
  static void OnRawCopied(void *context) {
    TRawProcessor &raw = Of(context);
    raw.FreeRawStorage();
    // The copy stopped (below), or failed: LibRaw's develop would go on
    // without a working picture.
    if (!raw.FProgress->Report(Position(LIBRAW_PROGRESS_RAW2_IMAGE, kCopied)))
      throw LIBRAW_EXCEPTION_CANCELLED_BY_CALLBACK;
    if (!raw.imgdata.image) throw LIBRAW_EXCEPTION_ALLOC;
  }
  static constexpr uint64_t kCopied = 0xFFFFFFFFu;

 protected:
  // LibRaw's scaling of the colours and its conversion to the output
  // colours, each made by LibRaw's own loop a band of rows at a time (the
  // band's rows taken as the picture), the progress told between bands:
  // on a large picture each is a second's work. Told to stop they leave the
  // rest, and the develop stops at its next step. A band of the scaling
  // starts at a row of the black level's pattern's first row; the
  // conversion's histogram, which LibRaw's loop starts again, is summed
  // over the bands.
  void scale_colors_loop(float scale_mul[4]) override {
    libraw_image_sizes_t &s = imgdata.sizes;
    const int pattern = std::max<int>(imgdata.color.cblack[4], 1);
    InBands(s.iheight, s.iwidth, kBand / pattern * pattern + pattern, LIBRAW_PROGRESS_SCALE_COLORS,
            [&] { LibRaw::scale_colors_loop(scale_mul); });
  }
  void convert_to_rgb_loop(float out_cam[3][4]) override {
    libraw_image_sizes_t &s = imgdata.sizes;
    int(*histogram)[LIBRAW_HISTOGRAM_SIZE] = libraw_internal_data.output_data.histogram;
    std::vector<int> sum(histogram ? size_t(4) * LIBRAW_HISTOGRAM_SIZE : 0, 0);
    InBands(s.height, s.width, kBand, LIBRAW_PROGRESS_CONVERT_RGB, [&] {
      LibRaw::convert_to_rgb_loop(out_cam);
      if (histogram)
        for (size_t c = 0; c < 4; ++c)
          for (size_t v = 0; v < LIBRAW_HISTOGRAM_SIZE; ++v)
            sum[c * LIBRAW_HISTOGRAM_SIZE + v] += histogram[c][v];
    });
    if (histogram)
      for (size_t c = 0; c < 4; ++c)
        std::copy_n(sum.begin() + ptrdiff_t(c * LIBRAW_HISTOGRAM_SIZE), LIBRAW_HISTOGRAM_SIZE, histogram[c]);
  }

 public:
  // LibRaw's copy_mem_image, into B G R A rows a band at a time with the
  // progress told between bands: its gamma curve made from the histogram as
  // it makes it (the white point the brightest pixels pass), and the
  // picture turned as it turns it. Answers LibRaw's code, or
  // LIBRAW_CANCELLED_BY_CALLBACK when told to stop.
  int CopyDeveloped(uint8_t *out, ptrdiff_t stride, uint64_t stage) {
    if ((imgdata.progress_flags & LIBRAW_PROGRESS_THUMB_MASK) < LIBRAW_PROGRESS_PRE_INTERPOLATE)
      return LIBRAW_OUT_OF_ORDER_CALL;
    libraw_image_sizes_t &s = imgdata.sizes;
    const libraw_output_params_t &o = imgdata.params;
    const int colors = imgdata.idata.colors;
    if (const auto *histogram = libraw_internal_data.output_data.histogram) {
      int perc = int(double(s.width) * s.height * o.auto_bright_thr);
      if (libraw_internal_data.internal_output_params.fuji_width) perc /= 2;
      int white = 0x2000;
      if (!((o.highlight & ~2) || o.no_auto_bright)) {
        white = 0;
        for (int c = 0; c < colors; ++c) {
          int value = 0x2000, total = 0;
          while (--value > 32 && (total += histogram[c][value]) <= perc) {
          }
          white = std::max(white, value);
        }
      }
      gamma_curve(o.gamm[0], o.gamm[1], 2, int((white << 3) / o.bright));
    }
    // The turn as flip_index makes it, over the picture as it lies.
    const int savedHeight = s.iheight, savedWidth = s.iwidth;
    s.iheight = s.height;
    s.iwidth = s.width;
    const bool across = s.flip & 4;
    const int width = across ? s.height : s.width, height = across ? s.width : s.height;
    const int64_t first = flip_index(0, 0), column = flip_index(0, 1) - first,
                  row = int64_t(width) * column + flip_index(1, 0) - flip_index(0, width);
    s.iheight = savedHeight;
    s.iwidth = savedWidth;
    const ushort *curve = imgdata.color.curve;
    for (int y = 0; y < height; ++y) {
      if (y % kBand == 0 && FProgress && !FProgress->Report(Position(stage, uint64_t(y))))
        return LIBRAW_CANCELLED_BY_CALLBACK;
      uint8_t *q = out + ptrdiff_t(y) * stride;
      const ushort(*p)[4] = imgdata.image + first + int64_t(y) * row;
      for (int x = 0; x < width; ++x, p += column, q += 4) {
        q[0] = uint8_t(curve[(*p)[colors == 3 ? 2 : 0]] >> 8);
        q[1] = uint8_t(curve[(*p)[colors == 3 ? 1 : 0]] >> 8);
        q[2] = uint8_t(curve[(*p)[0]] >> 8);
        q[3] = 255;
      }
    }
    return LIBRAW_SUCCESS;
  }

 protected:
  // LibRaw's copy of a mosaic sensor's data into its working picture, the
  // same done here a band of rows at a time (on a thread per processor, as
  // LibRaw does), the calling thread telling the progress between its
  // bands: on a large sensor it is the longest step of the develop (the
  // working picture's pages are first touched here). Told to stop it leaves
  // the rest, and the develop stops right after it (OnRawCopied): LibRaw's
  // copy may not throw. A band holds whole pairs of rows, which at half
  // size fill the same row of the working picture.
  void copy_bayer(unsigned short cblack[4], unsigned short *dmaxp) override {
    const libraw_image_sizes_t &s = imgdata.sizes;
    const int shrink = libraw_internal_data.internal_output_params.shrink;
    const int rows = std::min<int>(s.height, int(s.raw_height) - int(s.top_margin));
    const int columns = std::min<int>(s.width, int(s.raw_width) - int(s.left_margin));
    // Every colour filter pattern LibRaw knows repeats within 48 columns.
    constexpr int kPattern = 48, kBand = 64;
    const int bands = (std::max(rows, 0) + kBand - 1) / kBand;
    std::atomic<int> next{0};
    std::atomic<bool> stop{false};
    const auto copy = [&](bool reports) {
      ushort largest = 0;
      for (int band; !stop.load(std::memory_order_relaxed) && (band = next.fetch_add(1)) < bands;) {
        if (reports && FProgress &&
            !FProgress->Report(Position(LIBRAW_PROGRESS_RAW2_IMAGE, uint64_t(band) * kBand))) {
          stop = true;
          break;
        }
        for (int row = band * kBand; row < std::min(rows, (band + 1) * kBand); ++row) {
          int colours[kPattern];
          for (int col = 0; col < kPattern; ++col) colours[col] = fcol(row, col);
          const ushort *from =
              imgdata.rawdata.raw_image + size_t(row + s.top_margin) * (s.raw_pitch / 2) + s.left_margin;
          ushort(*to)[4] = imgdata.image + size_t(row >> shrink) * s.iwidth;
          for (int col = 0; col < columns; ++col) {
            const int c = colours[col % kPattern];
            const ushort value = from[col] > cblack[c] ? ushort(from[col] - cblack[c]) : ushort(0);
            largest = std::max(largest, value);
            to[col >> shrink][c] = value;
          }
        }
      }
      return largest;
    };
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    const int helpers = 0;
#else
    const int helpers = std::min<int>(bands, int(std::max(1u, std::thread::hardware_concurrency()))) - 1;
#endif
    std::vector<ushort> largest(size_t(std::max(helpers, 0)) + 1, *dmaxp);
    std::vector<std::thread> threads;
    for (int i = 1; i <= helpers; ++i) {
      try {
        threads.emplace_back([&, i] {
          pthread_setname_np(pthread_self(), "raw copy");
          largest[size_t(i)] = std::max(largest[size_t(i)], copy(false));
        });
      } catch (const std::system_error &) {
        break;  // the bands are shared out among the threads there are
      }
    }
    largest[0] = std::max(largest[0], copy(true));
    for (std::thread &thread : threads) thread.join();
    *dmaxp = *std::max_element(largest.begin(), largest.end());
  }

 private:
  static constexpr int kBand = 256;

  // loop() over rows [0, rows) of the working picture a band at a time: the
  // band's rows as the whole picture's (rows set to their count, the
  // picture's start moved to the band's first), put back after each band.
  // Between bands the progress at stage is told; told to stop, the rest is
  // left.
  template <typename TLoop>
  void InBands(ushort &rows, const ushort columns, int band, uint64_t stage, const TLoop &loop) {
    const ushort all = rows;
    ushort(*const image)[4] = imgdata.image;
    for (int top = 0; top < all; top += band) {
      if (FProgress && !FProgress->Report(Position(stage, uint64_t(top) + 1))) break;
      rows = ushort(std::min(band, all - top));
      imgdata.image = image + size_t(top) * columns;
      loop();
      rows = all;
      imgdata.image = image;
    }
  }

  // LibRaw's own free, so its pool forgets the block.
  void FreeRawStorage() {
    libraw_rawdata_t &d = imgdata.rawdata;
    if (!d.raw_alloc) return;
    free(d.raw_alloc);
    d.raw_alloc = nullptr;
    d.raw_image = nullptr;
    d.color4_image = nullptr;
    d.color3_image = nullptr;
    d.float_image = nullptr;
    d.float3_image = nullptr;
    d.float4_image = nullptr;
  }

  void ClearRawStorage() {
    for (void *block :
         {imgdata.rawdata.raw_alloc, static_cast<void *>(libraw_internal_data.internal_data.meta_data)})
      if (block) Zero(static_cast<uint8_t *>(block), malloc_usable_size(block));
  }

  // Zeroes a block of the heap. Its whole pages are handed back to the
  // kernel instead of written (the heap's pages are private and anonymous,
  // so they read as zeroes when next touched): a raw storage of hundreds of
  // MB that a decoder fills only in part is not made resident for nothing.
  static void Zero(uint8_t *block, size_t size) {
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t start = (uintptr_t(block) + page - 1) & ~(page - 1),
                    end = (uintptr_t(block) + size) & ~(page - 1);
    if (end <= start || ::madvise(reinterpret_cast<void *>(start), end - start, MADV_DONTNEED) != 0) {
      std::memset(block, 0, size);
      return;
    }
    std::memset(block, 0, start - uintptr_t(block));
    std::memset(reinterpret_cast<void *>(end), 0, uintptr_t(block) + size - end);
  }

  std::unique_ptr<TStream> FStream;
  TProgressRelay *FProgress = nullptr;
};

QString LibRawError(int code) {
  return QString::fromLatin1(libraw_strerror(code));
}

// Every way a raw format stores its picture takes at least one bit for every
// 64 photosites (a lossy DNG's flat JPEG blocks, the least of them): a file
// with less raw data holds no picture. LibRaw would develop it all the same,
// from raw storage its decoder never filled: a blank or garbage picture.
constexpr int64_t kPhotositesPerByte = 512;

bool HoldsTooLittle(int64_t held, int64_t width, int64_t height) {
  return held >= 0 && width > 0 && height > 0 && held < width * height / kPhotositesPerByte;
}

QString TooLittleData(const char *what, int64_t held, int64_t width, int64_t height) {
  return QStringLiteral(
             "the file holds at most %1 bytes of %2, less than its picture of %3 x %4 photosites needs")
      .arg(held)
      .arg(QLatin1String(what))
      .arg(width)
      .arg(height);
}

// LibRaw's reason, told more plainly where a file cut short made its input
// fail.
QString LibRawError(int code, const TRawProcessor &raw) {
  if ((code == LIBRAW_IO_ERROR || code == LIBRAW_DATA_ERROR) && raw.RanShort())
    return QStringLiteral("LibRaw reached an unexpected end of file");
  return LibRawError(code);
}

// LibRaw's turn of the picture as the EXIF orientation that does the same.
int FlipToOrientation(int flip) {
  switch (flip) {
    case 3:
      return 3;
    case 5:
      return 8;
    case 6:
      return 6;
    default:
      return 1;
  }
}

// LibRaw's own report of damaged data goes to stderr; the caller reports.
void QuietDataError(void *, const char *, const int) {}

bool Open(TRawProcessor &raw, TDecoderReader &file, QString *error, int *code = nullptr) {
  raw.set_dataerror_handler(QuietDataError, nullptr);
  const int rc = raw.OpenFile(file);
  if (code) *code = rc;
  if (rc == LIBRAW_FILE_UNSUPPORTED) {
    // A raw file cut short is no format LibRaw knows: its directories say
    // which picture it should hold.
    int64_t width = 0, height = 0, held = 0;
    raw.StatedPicture(width, height, held);
    if (HoldsTooLittle(held, width, height))
      return Fail(error, QStringLiteral("LibRaw finds no raw picture in it: ") +
                             TooLittleData("picture data", held, width, height));
  }
  if (rc != LIBRAW_SUCCESS) return Fail(error, LibRawError(rc, raw));
  const libraw_image_sizes_t &s = raw.imgdata.sizes;
  if (s.width == 0 || s.height == 0 || s.raw_width == 0 || s.raw_height == 0)
    return Fail(error, QStringLiteral("the raw file has no picture"));
  // LibRaw's sides are 16-bit, always within kDecoderMaxSide: the area is
  // what can be too large.
  if (int64_t(s.raw_width) * s.raw_height > kDecoderMaxPixels)
    return Fail(error, QStringLiteral("the raw picture is larger than can be loaded"));
  return true;
}

// RGB or grey rows, packed, into the sink's B G R A rows.
bool CopyRgb(const uint8_t *rgb, int width, int height, int colors, TDecoderFrameSink &sink, QString *error) {
  ptrdiff_t stride = 0;
  uint8_t *out = sink.Frame(width, height, stride);
  if (!out) return Fail(error, QStringLiteral("out of memory"));
  for (int y = 0; y < height; ++y) {
    uint8_t *row = out + ptrdiff_t(y) * stride;
    const uint8_t *p = rgb + size_t(y) * size_t(width) * size_t(colors);
    for (int x = 0; x < width; ++x, p += colors, row += 4) {
      const bool grey = colors < 3;
      row[0] = grey ? p[0] : p[2];
      row[1] = grey ? p[0] : p[1];
      row[2] = p[0];
      row[3] = 255;
    }
  }
  return true;
}

// The size the develop would give, without developing: LibRaw's output
// size once it has settled it, halved, turned and, for an old Fuji sensor
// or pixels that are not square, reshaped (its memory image's size is the
// sensor's until a develop has run).
bool MeasureSize(TRawProcessor &raw, int &width, int &height, QString *error) {
  raw.adjust_sizes_info_only();
  const int w = raw.imgdata.sizes.iwidth, h = raw.imgdata.sizes.iheight;
  if (w <= 0 || h <= 0) return Fail(error, QStringLiteral("the raw picture's size is unknown"));
  width = w;
  height = h;
  return true;
}

// What a develop holds, at full or half size, before it starts.
struct TDevelopPlan {
  int64_t Width = 0, Height = 0;  // delivered, upright
  int64_t Peak = 0;               // bytes held at the worst moment
};

// LibRaw's develop, step by step, all of it beside LibRaw itself (its
// object, its thread's tables, its histogram) and the buffer it reads the
// file through: the raw storage with its decoder's buffers while it
// unpacks; the raw storage while the sensor's data is copied into the
// working picture (8 bytes a pixel, a quarter of the
// photosites at half size, which only a mosaic sensor's data can be
// developed at); the working picture alone once the storage is let go,
// with the interpolation's tiles (a share of each thread's at full size);
// a second working picture while an old Fuji sensor's picture is turned or
// pixels that are not square are stretched; the working picture beside the
// delivered frame of 4 bytes a pixel, into which LibRaw copies it.
TDevelopPlan PlanDevelop(TRawProcessor &raw, bool half) {
  const libraw_image_sizes_t &s = raw.imgdata.sizes;
  const bool mosaic = raw.imgdata.idata.filters != 0;
  const int shrink = half && mosaic ? 1 : 0;
  const int64_t iw = (int64_t(s.width) + shrink) >> shrink, ih = (int64_t(s.height) + shrink) >> shrink;
  const int64_t working = iw * ih * 8;
  int64_t ow = iw, oh = ih;
  if (raw.FujiRotated()) {
    const int64_t fuji = (raw.FujiWidth() - 1 + shrink) >> shrink;
    ow = int64_t(double(fuji) / std::sqrt(0.5));
    oh = int64_t(double(ih - fuji) / std::sqrt(0.5));
  } else if (s.pixel_aspect < 0.995) {
    oh = int64_t(double(ih) / s.pixel_aspect + 0.5);
  } else if (s.pixel_aspect > 1.005) {
    ow = int64_t(double(iw) * s.pixel_aspect + 0.5);
  }
  const bool reshaped = ow != iw || oh != ih;
  const int64_t reshapedWorking = std::max<int64_t>(ow, 1) * std::max<int64_t>(oh, 1) * 8;
  const int64_t frame = std::max<int64_t>(ow, 1) * std::max<int64_t>(oh, 1) * 4;
  // AHD and the other demosaics take tiles of 512 x 512 pixels on every
  // thread; X-Trans's take more.
  const int64_t threads = std::max<int64_t>(1, std::thread::hardware_concurrency());
  const int64_t tiles =
      mosaic && !shrink ? threads * (raw.imgdata.idata.filters == 9 ? 94 : 26) * 512 * 512 : 0;
  TDevelopPlan plan;
  plan.Width = (s.flip & 4) ? oh : ow;
  plan.Height = (s.flip & 4) ? ow : oh;
  const int64_t storage = raw.RawStorageBytes();
  constexpr int64_t kItself =
      sizeof(TRawProcessor) + sizeof(LibRaw_TLS) + sizeof(int) * LIBRAW_HISTOGRAM_SIZE * 4;
  plan.Peak =
      kItself + raw.StreamBufferBytes() +
      std::max({storage + raw.DecoderBufferBytes(), storage + working, working + tiles,
                reshaped ? working + reshapedWorking : 0, (reshaped ? reshapedWorking : working) + frame});
  return plan;
}

// The stage after LibRaw's last: the copy into the frame.
constexpr uint64_t kCopyStage = uint64_t(LIBRAW_PROGRESS_STRETCH) << 1;

// LibRaw's developed picture copied into the sink's frame, B G R A.
bool CopyIntoFrame(TRawProcessor &raw, TDecoderFrameSink &sink, int &width, int &height, QString *error) {
  int w = 0, h = 0, colors = 0, bps = 0;
  raw.get_mem_image_format(&w, &h, &colors, &bps);
  if (bps != 8 || (colors != 1 && colors != 3) || !SizeAllowed(w, h))
    return Fail(error, QStringLiteral("the developed picture is not usable"));
  ptrdiff_t stride = 0;
  uint8_t *out = sink.Frame(w, h, stride);
  if (!out) return Fail(error, QStringLiteral("out of memory"));
  if (stride < ptrdiff_t(w) * 4) return Fail(error, QStringLiteral("out of memory"));
  const int rc = raw.CopyDeveloped(out, stride, kCopyStage);
  if (rc == LIBRAW_CANCELLED_BY_CALLBACK) return Fail(error, QLatin1String(kStoppedText));
  if (rc != LIBRAW_SUCCESS) return Fail(error, LibRawError(rc));
  width = w;
  height = h;
  return true;
}

// The develop (or, without a sink, its full size), turned by the camera's
// orientation only when asked; a full develop above the budget is made at
// half size when that fits.
bool Develop(TDecoderReader &file, bool half, bool turned, TDecoderFrameSink *sink, int &width, int &height,
             int &code, QString *error) {
  code = LIBRAW_SUCCESS;
  TProgressRelay progress(sink);
  const auto given = [&] { return progress.Stopped() || file.Stopped(); };
  const auto stopped = [&] {
    code = LIBRAW_CANCELLED_BY_CALLBACK;
    return Fail(error, QLatin1String(kStoppedText));
  };
  try {
    // LibRaw settles some sizes as it opens the file, by the size asked.
    const auto open = [&](bool halved) {
      auto raw = std::make_unique<TRawProcessor>();
      raw->imgdata.params.use_camera_wb = 1;
      raw->imgdata.params.half_size = halved ? 1 : 0;
      raw->imgdata.params.output_bps = 8;
      if (!turned) raw->imgdata.params.user_flip = 0;
      if (!Open(*raw, file, error, &code)) raw.reset();
      return raw;
    };
    auto raw = open(half);
    if (!raw) return file.Stopped() ? stopped() : false;
    if (!sink) return MeasureSize(*raw, width, height, error);
    // What the develop will hold is held to the program's budget before
    // anything is unpacked; LibRaw's own limit on its raw storage follows a
    // budget raised above what it allows by default.
    TDevelopPlan plan = PlanDevelop(*raw, half);
    if (!half && plan.Peak > sink->PeakBudget() && raw->imgdata.idata.filters) {
      auto halved = open(true);
      if (!halved) return file.Stopped() ? stopped() : false;
      const TDevelopPlan halvedPlan = PlanDevelop(*halved, true);
      if (halvedPlan.Peak <= sink->PeakBudget()) {
        half = true;
        plan = halvedPlan;
        raw = std::move(halved);
      }
    }
    const libraw_image_sizes_t &s = raw->imgdata.sizes;
    if (!sink->Allows(plan.Width, plan.Height) ||
        !sink->AllowsPeak(plan.Peak,
                          QStringLiteral("developing the camera raw picture of %1 x %2 photosites%3")
                              .arg(s.raw_width)
                              .arg(s.raw_height)
                              .arg(half ? QStringLiteral(" at half size") : QString())))
      return Fail(error, QStringLiteral("the picture is larger than the program takes"));
    if (HoldsTooLittle(raw->RawDataHeld(), s.raw_width, s.raw_height)) {
      code = LIBRAW_DATA_ERROR;
      return Fail(error, TooLittleData("raw data", raw->RawDataHeld(), s.raw_width, s.raw_height));
    }
    raw->imgdata.params.max_raw_memory_mb = unsigned(std::max<int64_t>(
        LIBRAW_MAX_ALLOC_MB_DEFAULT, std::min<int64_t>(sink->PixelBudget() * 8 >> 20, INT32_MAX)));
    raw->Watch(progress);
    const auto failed = [&](int rc) {
      if (given()) return stopped();
      code = rc;
      return Fail(error, LibRawError(rc, *raw));
    };
    int rc = raw->Unpack();
    if (given()) return stopped();
    if (rc != LIBRAW_SUCCESS && LIBRAW_FATAL_ERROR(rc)) return failed(rc);
    rc = raw->dcraw_process();
    if (given()) return stopped();
    if (rc != LIBRAW_SUCCESS && LIBRAW_FATAL_ERROR(rc)) return failed(rc);
    if (!CopyIntoFrame(*raw, *sink, width, height, error)) return given() ? stopped() : false;
    return true;
  } catch (const std::bad_alloc &) {
    code = LIBRAW_UNSUFFICIENT_MEMORY;
    return Fail(error, QStringLiteral("out of memory"));
  } catch (...) {
    code = LIBRAW_UNSPECIFIED_ERROR;
    return Fail(error, QStringLiteral("LibRaw failed"));
  }
}

}  // namespace

bool RawDevelop(TDecoderReader &file, bool half, TDecoderFrameSink &sink, QString *error) {
  int width = 0, height = 0, code = 0;
  return Develop(file, half, true, &sink, width, height, code, error);
}

bool RawThumbnail(TDecoderReader &file, TDecoderFrameSink &sink, TRawThumbnail &thumbnail, QString *error) {
  try {
    auto raw = std::make_unique<TRawProcessor>();
    if (!Open(*raw, file, error)) return file.Stopped() ? Fail(error, QLatin1String(kStoppedText)) : false;
    bool cutShort = false;
    const int rc = raw->UnpackThumbnail(cutShort);
    if (file.Stopped()) return Fail(error, QLatin1String(kStoppedText));
    if (rc != LIBRAW_SUCCESS) return Fail(error, LibRawError(rc));
    if (cutShort) return Fail(error, QStringLiteral("the raw file's thumbnail is cut short"));
    const libraw_thumbnail_t &t = raw->imgdata.thumbnail;
    if (!t.thumb || t.tlength == 0) return Fail(error, QStringLiteral("the raw file has no thumbnail"));
    thumbnail.Orientation = FlipToOrientation(raw->imgdata.sizes.flip);
    if (t.tformat == LIBRAW_THUMBNAIL_JPEG) {
      thumbnail.Jpeg = QByteArray(t.thumb, qsizetype(t.tlength));
      return true;
    }
    thumbnail.Jpeg.clear();
    if (t.tformat == LIBRAW_THUMBNAIL_BITMAP && t.tcolors >= 1 && SizeAllowed(t.twidth, t.theight) &&
        sink.Allows(t.twidth, t.theight) && size_t(t.tlength) >= size_t(t.twidth) * t.theight * t.tcolors)
      return CopyRgb(reinterpret_cast<const uint8_t *>(t.thumb), t.twidth, t.theight, t.tcolors, sink, error);
    return Fail(error, QStringLiteral("the raw file's thumbnail is of a kind not read"));
  } catch (const std::bad_alloc &) {
    return Fail(error, QStringLiteral("out of memory"));
  } catch (...) {
    return Fail(error, QStringLiteral("LibRaw failed"));
  }
}

bool RawSize(TDecoderReader &file, bool half, int &width, int &height, QString *error) {
  try {
    auto raw = std::make_unique<TRawProcessor>();
    raw->imgdata.params.half_size = half ? 1 : 0;
    return Open(*raw, file, error) && MeasureSize(*raw, width, height, error);
  } catch (const std::bad_alloc &) {
    return Fail(error, QStringLiteral("out of memory"));
  } catch (...) {
    return Fail(error, QStringLiteral("LibRaw failed"));
  }
}

bool RawDevelopUnturned(TDecoderReader &file, TDecoderFrameSink *sink, int &width, int &height, int &code,
                        QString *error) {
  return Develop(file, false, false, sink, width, height, code, error);
}

}  // namespace zel_decoders
