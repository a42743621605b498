#pragma once
// JPEG decoding over libjpeg-turbo for the JPEG loader: the header alone, or
// the picture at 1/1, 1/2, 1/4 or 1/8 of its size straight from the
// compressed data (DCT scaling), into a 32-bit BGRA bitmap. Grey, YCbCr and
// RGB files decode through the library's BGRA output; CMYK and YCCK files
// (Adobe's inverted form included) are turned into BGRA here.
//
// Files whose restart markers fall at the start of whole MCU rows are cut
// there and decoded in pieces on the worker pool. Each piece decodes one
// restart interval more on either side and keeps only its own rows, so
// upsampling sees the same neighbours and the pixels equal the one-piece
// decode byte for byte.
//
// A stream is decoded from memory, or from a file read where it lies
// (FileSource.h): the library reads it through a buffer of a block, each
// piece of the restart split through one of its own, never the whole file
// at once; a read given up stops the decode.
//
// Refused: component counts other than 1, 3 and 4, precisions other than 8
// bits, pictures above TBitmap32's pixel cap, decodes above the pixel budget
// (the size delivered, and all the decode holds at once against one budget:
// the picture, the coefficients a picture of several scans is buffered in
// and a stream held in memory), streams too short to hold the picture their
// header states and streams of scans that repeat or are far too many (all
// checked before anything is allocated), decodes whose caller gave them up
// (the calling thread's cancel flag, AbandonableCall.h, is asked at every
// row), and data that ends more than two MCU rows before the bottom of the
// picture (an arithmetic-coded scan may end at its marker: its decoder reads
// zeros from there, as its encoder meant). A picture decoded in pieces
// judges that end against the whole picture, so it succeeds exactly when the
// one-piece decode does. Library errors never leave (a setjmp error manager
// in place of the library's default, which ends the process).
//
// Every row the library reads of every scan and every row it puts out is a
// step of the decode's progress (DecodeProgress.h), reported to the watchdog
// of the call it runs in.
// Thread contract: stateless; any thread may decode at any time.

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

#include "TBitmap32.h"

class TFileSource;

struct TJpegHeaderInfo {
  int Width = 0, Height = 0;
  int Components = 0;
  bool Progressive = false;
  bool Arithmetic = false;
  bool AdobeInverted = false;  // CMYK/YCCK stored inverted (Adobe APP14)
  int RestartInterval = 0;     // in MCUs; 0 when none
  int MaxHSamp = 1, MaxVSamp = 1;
  // The fewest bytes a stream with this header may have (0 when there is no
  // such floor): an eighth of what its data needs at least. A shorter one
  // states far more picture than it can hold; a longer one that still ends
  // early is a picture cut short.
  int64_t MinimumSize = 0;
  // The coefficients a picture of several scans (progressive, or one scan
  // per component) is held in while it decodes, at any scale; 0 for one.
  int64_t BufferedBytes = 0;
};

class TZELJpegDecoder {
 public:
  // 1, 2, 4 or 8.
  static bool IsScale(int denominator) {
    return denominator == 1 || denominator == 2 || denominator == 4 || denominator == 8;
  }
  // The size of a side decoded at 1/denominator: the library rounds up.
  static int ScaledSide(int side, int denominator) { return (side + denominator - 1) / denominator; }

  static bool ReadHeader(const uint8_t *data, size_t size, TJpegHeaderInfo &info, QString *error = nullptr);
  // The same from a file: the stream is `size` bytes at `offset` (-1: to
  // the file's end); only its head is read.
  static bool ReadHeader(TFileSource &file, TJpegHeaderInfo &info, QString *error = nullptr,
                         qint64 offset = 0, qint64 size = -1);
  // The stream's head: its bytes up to and with its first scan's header
  // (fewer where it ends first or its segments are damaged), read in growing
  // reads.
  static QByteArray ReadHead(TFileSource &file, qint64 offset = 0, qint64 size = -1);
  // The most scans a stream may have. libjpeg's own progressions use 10 and
  // tuned encoders a few dozen; each scan is a pass over every block of its
  // components, so hundreds only repeat work.
  static constexpr int kMaxScans = 256;
  // Whether a decode at 1/denominator may start, before any of the picture's
  // memory is taken: the header reads, the picture delivered fits the pixel
  // budget and, with it, all the decode holds at once (the coefficients
  // buffered, the stream's bytes in memory), and the scans are at most
  // kMaxScans and send each bit of each coefficient once. Decode asks it;
  // other decoders of JPEG streams ask it too.
  static bool Admit(const uint8_t *data, size_t size, int denominator, QString *error = nullptr);
  // Decodes at 1/denominator, sizing the bitmap from the output size. On
  // failure the bitmap is empty. allowPieces permits the restart split.
  static bool Decode(const uint8_t *data, size_t size, int denominator, TBitmap32 &bitmap,
                     QString *error = nullptr, bool allowPieces = true);
  // The same from a file, the stream being `size` bytes at `offset` (-1: to
  // the file's end); head, when the caller has read it (ReadHead), is not
  // read again. A progressive picture at 1/8 reads only the scans its
  // pixels come from.
  static bool Decode(TFileSource &file, int denominator, TBitmap32 &bitmap, QString *error = nullptr,
                     qint64 offset = 0, qint64 size = -1, const QByteArray &head = {});
  // How many pieces the restart split would cut this stream into at most
  // (1 when it cannot be split).
  static int SplitPieces(const uint8_t *data, size_t size);

  // A thumbnail kept inside another file (a JPEG's EXIF thumbnail, the
  // thumbnail list's store) is small: one with a side above this is not a
  // thumbnail, and is refused before anything of it is decoded.
  static constexpr int kMaxThumbnailSide = 4096;
  // Such a thumbnail decoded at full size, or refused as above.
  static bool DecodeThumbnail(const uint8_t *data, size_t size, TBitmap32 &bitmap, QString *error = nullptr);
};
