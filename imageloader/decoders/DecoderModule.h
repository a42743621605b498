#pragma once
// The interface between the program and the decoder module
// (libzel_decoders.so): the code that calls ImageMagick, LibRaw and libheif
// lives in that module, which the program opens on first use, so an idle
// program never maps those libraries and their codecs.
//
// The module holds none of the suite's own code: it depends only on Qt Core
// (shared) and the outside libraries. Files come in through a reader the
// program implements (the module never opens a file itself), pixels go out
// through a sink it implements; errors come back as texts for the program to
// log. Nothing thrown inside the module leaves it.
//
// Change kDecoderModuleVersion whenever TDecoderTable, TDecoderReader or
// TDecoderFrameSink changes: the program refuses a module of another
// version.
// Thread contract: every entry may be called from any thread at any time.

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

inline constexpr int kDecoderModuleVersion = 6;
inline constexpr char kDecoderModuleFileName[] = "libzel_decoders.so";
inline constexpr char kDecoderModuleEntry[] = "zel_decoders_table";

// The largest picture the program's bitmap can hold: the module refuses
// bigger ones before decoding. The program's pixel budget, which may be
// lower, comes with each call's sink.
inline constexpr int kDecoderMaxSide = 1 << 20;
inline constexpr int64_t kDecoderMaxPixels = int64_t(1) << 30;

// The coders ImageMagick may run, upper case.
// TIFF is not among them: ImageMagick's TIFF coder takes over libtiff's
// process-wide warning handlers, which then fail inside Qt's TIFF reader.
inline constexpr const char *kMagickCoders[] = {"WMF", "CUT", "SGI", "PBM", "PGM", "PPM", "PNM", "BMP",
                                                "DIB", "GIF", "PSD", "TGA", "PCX", "PCD", "DCM"};

// Where a decoder writes its picture: Frame gives width x height pixels of
// 4 bytes, B G R A, rows stride bytes apart (zeroed), or nullptr when the
// program cannot hold them. A decoder asks at most once per call. Before it
// takes memory for a picture it asks Allows with the size it will deliver,
// and AllowsMemory with what its library holds for the whole picture
// whatever size it delivers (a camera raw file's sensor data; `what` names
// it): false means the picture is above the program's pixel budget (the
// program has said so), and the decoder stops there. PixelBudget is that
// budget, for the libraries' own limits; where a library refuses a picture
// for limits of its own that are lower (a system policy's), the decoder says
// why through Refused, which the program reports as it reports its budget's.
// A decoder that knows all it will hold at its peak (its library's working
// copies and the frame) asks AllowsPeak with that instead, and may first
// compare ways of decoding with PeakBudget, the bytes AllowsPeak allows,
// which refuses nothing.
//
// Progress: as it goes, the decoder says how far it has come, a position
// that grows with its work (its library's stage times a scale, plus what
// the stage has done, so it never goes back), from the thread that called
// the entry. False: the picture is no longer wanted; the decoder stops as
// soon as it can, asks for no frame (or leaves the one asked for
// unfinished) and answers false.
class TDecoderFrameSink {
 public:
  virtual uint8_t *Frame(int width, int height, ptrdiff_t &stride) = 0;
  virtual bool Allows(int64_t width, int64_t height) = 0;
  virtual bool AllowsMemory(int64_t bytes, const QString &what) = 0;
  virtual bool AllowsPeak(int64_t bytes, const QString &what) = 0;
  virtual int64_t PeakBudget() const = 0;
  virtual int64_t PixelBudget() const = 0;
  virtual void Refused(const QString &why) = 0;
  virtual bool Progress(uint64_t position) = 0;

 protected:
  ~TDecoderFrameSink() = default;
};

// A file as a decoder reads it: where it lies, the bytes a library asks for
// at the offsets it asks for them, never the whole file at once and never
// mapped. The program's reader counts each read, tells the watchdog of the
// call about new bytes and looks at the call's stop flag before each block.
// ReadAt answers the bytes read: fewer at the end of the file, after a
// failed read and once the decode is given up, when Stopped() says so and
// every later read ends at once. It may be called from any thread of the
// decode.
// Descriptor is the open file's, for a library that asks the system about
// the file (its size), never to read it; -1 for bytes in memory.
class TDecoderReader {
 public:
  virtual int64_t Size() const = 0;
  virtual int64_t ReadAt(int64_t offset, void *data, int64_t size) = 0;
  virtual bool Stopped() const = 0;
  virtual int Descriptor() const = 0;

 protected:
  ~TDecoderReader() = default;
};

// A camera raw file's embedded thumbnail: a JPEG stream handed back as it is
// (the program decodes it), or pixels already written to the sink; then the
// EXIF orientation that turns it upright.
struct TRawThumbnail {
  QByteArray Jpeg;
  int Orientation = 1;
};

// Every entry answers false with a reason in *error (when error is given)
// and leaves the sink untouched, or asked for no more than one frame.
struct TDecoderTable {
  int Version;
  size_t Size;  // sizeof(TDecoderTable) as the module was built

  // ImageMagick, the coder named by the caller (one of kMagickCoders), on a
  // file it reads as a stream through the reader (its own file functions
  // and its mapping of files never see it). MagickReady sets ImageMagick up
  // once (security policy, resource limits); false when it cannot be used.
  bool (*MagickReady)(QString *error);
  bool (*MagickDecode)(TDecoderReader &file, const char *coder, TDecoderFrameSink &sink, QString *error);
  bool (*MagickPing)(TDecoderReader &file, const char *coder, int &width, int &height);
  // GIF of at most 256 colours from B G R A rows.
  bool (*MagickEncodeGif)(const uint8_t *pixels, int width, int height, ptrdiff_t stride, QByteArray &out,
                          QString *error);

  // LibRaw on a file it reads as a stream through the reader. A develop at
  // full size whose peak would pass the budget is made at half size when
  // that fits (the frame says which).
  bool (*RawDevelop)(TDecoderReader &file, bool half, TDecoderFrameSink &sink, QString *error);
  bool (*RawThumbnail)(TDecoderReader &file, TDecoderFrameSink &sink, TRawThumbnail &thumbnail,
                       QString *error);
  bool (*RawSize)(TDecoderReader &file, bool half, int &width, int &height, QString *error);

  // libheif on a file it reads through the reader: its boxes, then the
  // items it decodes.
  bool (*HeifCheck)(const uint8_t *head, size_t size);
  void (*HeifDecoders)(bool &hevc, bool &av1);
  bool (*HeifDecode)(TDecoderReader &file, bool thumbnail, TDecoderFrameSink &sink, QString *error);
  bool (*HeifInfo)(TDecoderReader &file, int &width, int &height, QByteArray *exifTiff);

  // LibRaw on a file, as the sensor lies: never turned (the caller turns it
  // by the file's orientation), developed at full size with the camera's
  // white balance into the sink, or only measured when sink is null. code is
  // LibRaw's own error code (0 when LibRaw failed at nothing).
  bool (*RawDevelopUnturned)(TDecoderReader &file, TDecoderFrameSink *sink, int &width, int &height,
                             int &code, QString *error);
};

// The module's one exported symbol.
extern "C" const TDecoderTable *zel_decoders_table();
