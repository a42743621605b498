#include "ZELJpegDecoder.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "AbandonableCall.h"
#include "DecodeProgress.h"
#include "FileSource.h"
#include "PixelBudget.h"
#include "U_XmpData.h"
#include "U_ZelMP.h"

namespace {

// What the library may take beyond the coefficients of a multi-scan
// picture, which are held to the pixel budget before it starts: its tables,
// row buffers and their kind.
constexpr long kLibraryWorkingMemory = 64L << 20;
constexpr int kMaxRowsPerCall = 16;

struct TErrorManager {
  jpeg_error_mgr Pub;
  jpeg_progress_mgr Progress;
  jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX];
  int Denominator;
  bool OneScan;  // a single sequential scan, decoded one iMCU row after the other
  // A piece of a split decode judges an early end against the bottom of the
  // whole picture, not its own: the iMCU rows above it and the picture's.
  JDIMENSION RowOffset;
  JDIMENSION PictureRows;  // 0: this decode's own
  TDecodeProgress *Steps;  // the decode's, shared by its pieces; may be null
};

[[noreturn]] void ErrorExit(j_common_ptr c) {
  auto *e = reinterpret_cast<TErrorManager *>(c->err);
  (*c->err->format_message)(c, e->Message);
  longjmp(e->Jump, 1);
}

// Whether the data may end here. A single scan is decoded one iMCU row after
// the other, and may end in one of the last two rows (an encoder's or a
// copy's short tail): what is missing there is little. Several scans are read
// whole before the first row comes out, so an early end anywhere fails all
// but a picture of a few rows.
bool EndIsNearBottom(const jpeg_decompress_struct &d, const TErrorManager &e) {
  if (d.output_height == 0) return false;
  if (e.OneScan) {
    const JDIMENSION rows = e.PictureRows ? e.PictureRows : d.total_iMCU_rows;
    return e.RowOffset + d.input_iMCU_row + 2 >= rows;
  }
  const JDIMENSION margin = JDIMENSION(2 * 8 * std::max(d.max_v_samp_factor, 1) / e.Denominator + 2);
  return d.output_scanline + margin >= d.output_height;
}

// Warnings are counted and otherwise ignored (damaged data decodes as far as
// it goes), except data that ends (the file, or the scan at a marker) well
// before the bottom of the picture: the rest would be invented grey, so the
// decode stops as a failure.
void EmitMessage(j_common_ptr c, int level) {
  if (level >= 0) return;
  auto *e = reinterpret_cast<TErrorManager *>(c->err);
  ++c->err->num_warnings;
  // A coefficient sent again, or refined out of order: the scans were
  // checked before the decode, so this is a stream the check read otherwise.
  if (c->err->msg_code == JWRN_BOGUS_PROGRESSION) {
    (*c->err->format_message)(c, e->Message);
    longjmp(e->Jump, 1);
  }
  if ((c->err->msg_code != JWRN_JPEG_EOF && c->err->msg_code != JWRN_HIT_MARKER) || !c->is_decompressor)
    return;
  if (!EndIsNearBottom(*reinterpret_cast<j_decompress_ptr>(c), *e)) {
    std::snprintf(e->Message, sizeof e->Message, "the data ends before the picture does");
    longjmp(e->Jump, 1);
  }
}

// Called by the library at every iMCU row of every scan it reads and of
// every output pass: each call is a step of the decode's progress (the
// library's own counters start again with each pass, the steps never go
// back), a decode whose caller has given it up stops here, and so does one
// of more scans than the check before it counted.
void ProgressMonitor(j_common_ptr c) {
  auto *e = reinterpret_cast<TErrorManager *>(c->err);
  if (e->Steps) e->Steps->Step();
  if (CallCancelled()) {
    std::snprintf(e->Message, sizeof e->Message, "the decode was abandoned");
    longjmp(e->Jump, 1);
  }
  if (c->is_decompressor &&
      reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > TZELJpegDecoder::kMaxScans) {
    std::snprintf(e->Message, sizeof e->Message, "more than %d scans", TZELJpegDecoder::kMaxScans);
    longjmp(e->Jump, 1);
  }
}

void InitErrorManager(jpeg_decompress_struct &d, TErrorManager &err) {
  d.err = jpeg_std_error(&err.Pub);
  err.Pub.error_exit = ErrorExit;
  err.Pub.emit_message = EmitMessage;
  err.Progress = {};
  err.Progress.progress_monitor = ProgressMonitor;
  err.Message[0] = 0;
  err.Denominator = 1;
  err.OneScan = false;
  err.RowOffset = 0;
  err.PictureRows = 0;
  err.Steps = nullptr;
}

// jpeg_create_decompress clears the whole struct but its error manager.
void CreateDecompress(jpeg_decompress_struct &d, TErrorManager &err) {
  jpeg_create_decompress(&d);
  d.progress = &err.Progress;
}

// Where a stream's bytes are: in memory, or Size bytes at Base of a file
// read where it lies (FileSource.h), block by block, each block looking at
// the stop flag. A file may be read from several threads at once.
struct TInput {
  const uint8_t *Data = nullptr;
  TFileSource *File = nullptr;
  qint64 Base = 0;
  size_t Size = 0;

  // Up to n bytes at `at`: fewer at the end, after a failed read and once
  // the read is given up.
  size_t Read(size_t at, void *out, size_t n) const {
    if (at >= Size) return 0;
    n = std::min(n, Size - at);
    if (Data) {
      std::memcpy(out, Data + at, n);
      return n;
    }
    const qint64 got = File->ReadAt(Base + qint64(at), out, qint64(n));
    return got > 0 ? size_t(got) : 0;
  }
  bool Stopped() const { return File && File->Stopped(); }
  bool Failed() const { return File && File->Failed(); }
};

// A forward walk over a stream's markers: in memory the stream itself,
// from a file a window of whole blocks read as the walk comes to it, each
// block once.
class TWalk {
 public:
  explicit TWalk(const TInput &input) : FIn(input) {}
  size_t Size() const { return FIn.Size; }
  // The n bytes at p, or null where the stream has fewer.
  const uint8_t *At(size_t p, size_t n) {
    if (p > FIn.Size || n > FIn.Size - p) return nullptr;
    if (FIn.Data) return FIn.Data + p;
    if (p < FStart || p + n > FStart + FFilled) {
      const size_t block = size_t(TFileSource::BlockSize());
      const size_t start = p - p % block;
      FWindow.resize(std::max(kWindow, (p + n - start + block - 1) / block * block));
      FStart = start;
      FFilled = FIn.Read(start, FWindow.data(), FWindow.size());
      if (FStart + FFilled < p + n) return nullptr;
    }
    return FWindow.data() + (p - FStart);
  }
  // Where the first FF at or after p is; Size() when there is none (or the
  // file cannot be read on).
  size_t FindFF(size_t p) {
    while (p < FIn.Size) {
      const size_t n = FIn.Data ? FIn.Size - p : std::min(FIn.Size - p, kWindow);
      const uint8_t *at = At(p, n);
      if (!at) return FIn.Size;
      if (const void *hit = std::memchr(at, 0xFF, n))
        return p + size_t(static_cast<const uint8_t *>(hit) - at);
      p += n;
    }
    return FIn.Size;
  }

 private:
  // What a window holds at least: a block of the file read normally.
  static constexpr size_t kWindow = size_t(1) << 20;
  const TInput &FIn;
  std::vector<uint8_t> FWindow;
  size_t FStart = 0, FFilled = 0;
};

// A stream given as consecutive parts (a header with a patched height, a
// run of restart intervals, the scans a reduced decode needs, an end
// marker): parts of memory as they are, parts of a file read into a buffer
// of a block. The buffer comes from the library's pool, so nothing of the
// source needs a destructor between setjmp and longjmp.
struct TPart {
  const uint8_t *Data;  // memory; null: the input's bytes [At, At + Length)
  size_t At, Length;
};

struct TStreamSource {
  jpeg_source_mgr Pub;
  const TInput *Input;
  const TPart *Parts;
  int Count, Next;
  size_t At, Left;  // what is still to be read of the file part being read
  JOCTET *Buffer;
  size_t BufferSize;
};

const JOCTET kEoi[2] = {0xFF, JPEG_EOI};

// The read of a file part failed, or was given up: the decode ends here.
[[noreturn]] void ReadFailed(j_decompress_ptr d, const TInput &input) {
  auto *e = reinterpret_cast<TErrorManager *>(d->err);
  std::snprintf(e->Message, sizeof e->Message, "%s",
                input.Stopped() ? "the decode was abandoned" : "the file cannot be read");
  longjmp(e->Jump, 1);
}

void SourceInit(j_decompress_ptr) {}
void SourceTerm(j_decompress_ptr) {}

boolean SourceFill(j_decompress_ptr d) {
  auto *s = reinterpret_cast<TStreamSource *>(d->src);
  for (;;) {
    if (s->Left > 0) {
      const size_t want = std::min(s->Left, s->BufferSize);
      const size_t got = s->Input->Read(s->At, s->Buffer, want);
      if (got == 0 && (s->Input->Stopped() || s->Input->Failed())) ReadFailed(d, *s->Input);
      if (got == 0) {
        // The file ends before the part does (it was cut short since).
        s->Left = 0;
        break;
      }
      s->At += got;
      s->Left -= got;
      s->Pub.next_input_byte = s->Buffer;
      s->Pub.bytes_in_buffer = got;
      return TRUE;
    }
    if (s->Next >= s->Count) break;
    const TPart &part = s->Parts[s->Next++];
    if (part.Length == 0) continue;
    if (part.Data) {
      s->Pub.next_input_byte = part.Data;
      s->Pub.bytes_in_buffer = part.Length;
      return TRUE;
    }
    s->At = part.At;
    s->Left = part.Length;
  }
  WARNMS(d, JWRN_JPEG_EOF);
  s->Pub.next_input_byte = kEoi;
  s->Pub.bytes_in_buffer = 2;
  return TRUE;
}

void SourceSkip(j_decompress_ptr d, long n) {
  auto *s = reinterpret_cast<TStreamSource *>(d->src);
  while (n > 0) {
    if (s->Pub.bytes_in_buffer == 0) {
      // What is skipped of a file part is not read.
      if (s->Left > 0) {
        const size_t step = std::min(size_t(n), s->Left);
        s->At += step;
        s->Left -= step;
        n -= long(step);
        continue;
      }
      SourceFill(d);
    }
    const size_t step = std::min(size_t(n), s->Pub.bytes_in_buffer);
    s->Pub.next_input_byte += step;
    s->Pub.bytes_in_buffer -= step;
    n -= long(step);
  }
}

// A piece starts at some restart interval of the file, so its markers do
// not count from RST0; their order was checked before the split.
boolean PieceResync(j_decompress_ptr d, int desired) {
  if (d->unread_marker >= JPEG_RST0 && d->unread_marker <= JPEG_RST0 + 7) {
    d->unread_marker = 0;
    return TRUE;
  }
  return jpeg_resync_to_restart(d, desired);
}

// The input's bytes [at, at + length) as parts: in memory, or as far as
// they lie within the head already read (its first bytes), from there, and
// the rest from the file.
void AddRange(std::vector<TPart> &parts, const TInput &input, const QByteArray &head, size_t at,
              size_t length) {
  if (input.Data) {
    parts.push_back({input.Data + at, 0, length});
    return;
  }
  const size_t held = size_t(head.size());
  if (at < held) {
    const size_t n = std::min(length, held - at);
    parts.push_back({reinterpret_cast<const uint8_t *>(head.constData()) + at, 0, n});
    at += n;
    length -= n;
  }
  if (length > 0) parts.push_back({nullptr, at, length});
}

struct TDecodeJob {
  const TInput *Input = nullptr;
  // The stream as parts of the input (and memory); none: the whole input.
  const std::vector<TPart> *Parts = nullptr;
  bool Piece = false;  // a piece of the restart split
  // Parts leave out the AC scans of components put out from their DC alone
  // (ScansOfThumbnail): the library must not make up those coefficients.
  bool DcOnlyComponents = false;
  int Denominator = 1;
  TBitmap32 *Bitmap = nullptr;
  bool SizeBitmap = true;  // size the bitmap from the output size
  int SkipRows = 0;        // output rows decoded only for their neighbours
  int KeepRows = -1;       // rows written (-1: all)
  int DestRow = 0;         // bitmap row of the first kept row
  int RowOffset = 0;       // a piece: the whole picture's iMCU rows above it
  int PictureRows = 0;     // and all of them
  TJpegHeaderInfo *Info = nullptr;  // header only when set
  // With Info: each component's block size once decoded at 1/Denominator.
  int *ScaledBlocks = nullptr;
  TDecodeProgress *Progress = nullptr;
  char Message[JMSG_LENGTH_MAX] = {};
};

inline uint8_t Mul255(unsigned a, unsigned b) {
  const unsigned t = a * b + 128;
  return uint8_t((t + (t >> 8)) >> 8);
}

void CmykToBgra(const uint8_t *cmyk, uint8_t *bgra, JDIMENSION width, bool inverted) {
  for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, bgra += 4) {
    unsigned c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    bgra[0] = Mul255(y, k);
    bgra[1] = Mul255(m, k);
    bgra[2] = Mul255(c, k);
    bgra[3] = 255;
  }
}

// The fewest bytes that can hold the picture's data. Huffman coding, down to
// where the data may end early: every block costs a sequential scan at least
// two bits (a DC code and an end of block), and a progressive file's first DC
// scan at least one.
// Arithmetic coding has no floor that grows with the picture: its decoder
// reads zeros once the data ends (a marker, read early, is legal there) and
// its encoder leaves off the zero bytes at the end, so a flat picture of any
// size takes a few bytes (cjpeg writes 8192 x 8192 flat grey in 3). What
// such a scan cannot leave off are its restart markers, two bytes each.
int64_t MinimumDataSize(const jpeg_decompress_struct &d) {
  if (d.arith_code) {
    if (d.restart_interval == 0) return 0;
    // The first scan's MCUs: one block each when it holds one component.
    const int64_t mcus =
        d.comps_in_scan == 1
            ? int64_t(d.cur_comp_info[0]->width_in_blocks) * d.cur_comp_info[0]->height_in_blocks
            : ((int64_t(d.image_width) + 8 * d.max_h_samp_factor - 1) / (8 * d.max_h_samp_factor)) *
                  ((int64_t(d.image_height) + 8 * d.max_v_samp_factor - 1) / (8 * d.max_v_samp_factor));
    return 2 * ((mcus + d.restart_interval - 1) / d.restart_interval - 1);
  }
  int64_t blocks = 0;
  for (int i = 0; i < d.num_components; ++i) {
    const jpeg_component_info &c = d.comp_info[i];
    const int64_t rows = int64_t(c.height_in_blocks) - 3 * int64_t(c.v_samp_factor);
    if (rows > 0) blocks += rows * int64_t(c.width_in_blocks);
  }
  return blocks * (d.progressive_mode ? 1 : 2) / 8;
}

// A stream shorter than its picture needs is a photograph cut short, which
// loads as far as its data goes, until it states more than this many times
// what it can hold: then it is refused before its picture's memory is taken.
constexpr int64_t kCutShortAllowance = 8;

int64_t RefusedBelowSize(const jpeg_decompress_struct &d) {
  return MinimumDataSize(d) / kCutShortAllowance;
}

// size: the whole stream's, checked against RefusedBelowSize before the
// picture's memory is taken; 0 when not known.
bool HeaderRefusal(const jpeg_decompress_struct &d, char *message, size_t size) {
  if (d.num_components != 1 && d.num_components != 3 && d.num_components != 4) {
    std::snprintf(message, JMSG_LENGTH_MAX, "%d colour components are not supported", d.num_components);
    return true;
  }
  if (d.image_width == 0 || d.image_height == 0 || d.image_width > JDIMENSION(TBitmap32::kMaxSide) ||
      d.image_height > JDIMENSION(TBitmap32::kMaxSide) ||
      int64_t(d.image_width) * int64_t(d.image_height) > TBitmap32::kMaxPixels) {
    std::snprintf(message, JMSG_LENGTH_MAX, "a picture of %ux%u pixels is too large", d.image_width,
                  d.image_height);
    return true;
  }
  if (size > 0 && int64_t(size) < RefusedBelowSize(d)) {
    std::snprintf(message, JMSG_LENGTH_MAX, "%zu bytes of data cannot hold a picture of %ux%u pixels", size,
                  d.image_width, d.image_height);
    return true;
  }
  return false;
}

bool IsFrameMarker(uint8_t m) {
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// Where each scan of a stream lies, from its start of scan marker to the
// end of its data, what it sends (a band of coefficients of which
// components), and whether the stream ends at its end marker after them.
struct TScanSpan {
  size_t Start, End;
  int Components;  // a bit for each component the scan holds, by its index in the frame
  int BandStart;   // Ss: 0 for DC
};
struct TScanLayout {
  std::vector<TScanSpan> Scans;
  bool Complete = false;
  // Every bit of every coefficient of every component was sent.
  bool FullyRefined = false;
};

// The scans of a stream, read from its markers before the library runs any:
// each scan is a pass over every block of its components, so a stream that
// sends one again and again (a refinement repeated 20,000 times in 2.6 MB)
// decodes for minutes. Every bit of every coefficient comes once: in a
// progressive frame a first scan, then refinements one bit at a time (the
// library only warns of a stream that does otherwise), in a sequential
// frame each component in one scan. Markers are found as the library finds
// them: segments by their length, a scan's data up to the first FF that is
// neither a stuffed zero nor a restart marker, stray bytes skipped. What the
// library itself refuses (a bad frame or scan header) is left to it. The
// walk reads a file through once, a block at a time; layout, when given,
// receives where the scans lie.
bool ScanRefusal(const TInput &input, char *message, TScanLayout *layout = nullptr) {
  TWalk walk(input);
  const size_t size = walk.Size();
  int ids[MAX_COMPONENTS] = {};
  int components = 0;
  bool progressive = false;
  int8_t bits[MAX_COMPONENTS][DCTSIZE2];  // the lowest bit received; -1 before the first scan
  bool scanned[MAX_COMPONENTS] = {};
  int scans = 0;
  size_t p = 2;
  for (;;) {
    p = walk.FindFF(p);
    const uint8_t *marker = walk.At(p, 2);
    if (!marker) break;
    if (marker[1] == 0xFF) {
      ++p;
      continue;
    }
    const uint8_t m = marker[1];
    if (m == JPEG_EOI) {
      if (layout) {
        layout->Complete = true;
        layout->FullyRefined = progressive && components > 0;
        for (int c = 0; c < components; ++c)
          for (int k = 0; k < DCTSIZE2; ++k) layout->FullyRefined = layout->FullyRefined && bits[c][k] == 0;
      }
      break;
    }
    const uint8_t *lengthBytes = walk.At(p + 2, 2);
    if (m == 0x00 || m == 0x01 || (m >= JPEG_RST0 && m <= JPEG_RST0 + 7) || !lengthBytes) {
      p += 2;
      continue;
    }
    const size_t length = (size_t(lengthBytes[0]) << 8) | lengthBytes[1];
    if (length < 2 || p + 2 + length > size) break;
    const size_t n = length - 2;
    const size_t segment = p;
    p += 2 + length;
    if (IsFrameMarker(m) && components == 0) {
      const uint8_t *sof = walk.At(segment + 4, std::min<size_t>(n, 6 + 3 * MAX_COMPONENTS));
      if (!sof || n < 6 || sof[5] < 1 || sof[5] > MAX_COMPONENTS || n < 6 + 3 * size_t(sof[5])) break;
      components = sof[5];
      progressive = m == 0xC2 || m == 0xC6 || m == 0xCA || m == 0xCE;
      for (int i = 0; i < components; ++i) ids[i] = sof[6 + 3 * i];
      std::memset(bits, -1, sizeof bits);
      continue;
    }
    if (m != 0xDA) continue;  // start of scan
    if (++scans > TZELJpegDecoder::kMaxScans) {
      std::snprintf(message, JMSG_LENGTH_MAX, "the stream has more than %d scans",
                    TZELJpegDecoder::kMaxScans);
      return true;
    }
    const uint8_t *sos = walk.At(segment + 4, std::min<size_t>(n, 4 + 2 * 4));
    const int count = sos && n > 0 ? sos[0] : 0;
    TScanSpan span{segment, 0, 0, -1};
    if (components > 0 && count >= 1 && count <= 4 && n >= 4 + 2 * size_t(count)) {
      const int ss = sos[1 + 2 * count], se = sos[2 + 2 * count];
      const int ah = sos[3 + 2 * count] >> 4, al = sos[3 + 2 * count] & 15;
      span.BandStart = ss;
      for (int j = 0; j < count; ++j) {
        const int c = int(std::find(ids, ids + components, sos[1 + 2 * j]) - ids);
        if (c == components) continue;
        span.Components |= 1 << c;
        bool again = false;
        if (!progressive) {
          again = scanned[c];
          scanned[c] = true;
        } else if (ss <= se && se < DCTSIZE2) {
          again = ss > 0 && bits[c][0] < 0;  // an AC band before the DC one
          for (int k = ss; k <= se; ++k) {
            again = again || (ah == 0 ? bits[c][k] >= 0 : bits[c][k] != ah);
            bits[c][k] = int8_t(al);
          }
        }
        if (again) {
          std::snprintf(message, JMSG_LENGTH_MAX,
                        "scan %d sends again, or out of order, what earlier scans sent of component %d",
                        scans, c + 1);
          return true;
        }
      }
    }
    // The scan's data runs to the next marker.
    for (;;) {
      p = walk.FindFF(p);
      const uint8_t *next = walk.At(p, 2);
      if (!next) {
        p = size;
        break;
      }
      if (next[1] != 0x00 && (next[1] < JPEG_RST0 || next[1] > JPEG_RST0 + 7)) break;
      p += 2;
    }
    span.End = p;
    if (layout) layout->Scans.push_back(span);
  }
  return false;
}

// A picture of several scans is read whole before its first row comes out:
// the library holds every block's coefficients, as many whatever the scale.
int64_t BufferedCoefficientBytes(j_decompress_ptr d) {
  if (!jpeg_has_multiple_scans(d)) return 0;
  int64_t bytes = 0;
  for (int i = 0; i < d->num_components; ++i) {
    const jpeg_component_info &c = d->comp_info[i];
    const int64_t across =
        (int64_t(c.width_in_blocks) + c.h_samp_factor - 1) / c.h_samp_factor * c.h_samp_factor;
    const int64_t down =
        (int64_t(c.height_in_blocks) + c.v_samp_factor - 1) / c.v_samp_factor * c.v_samp_factor;
    bytes += across * down * int64_t(sizeof(JBLOCK));
  }
  return bytes;
}

void FillInfo(jpeg_decompress_struct &d, TJpegHeaderInfo &info) {
  info.Width = int(d.image_width);
  info.Height = int(d.image_height);
  info.Components = d.num_components;
  info.Progressive = d.progressive_mode;
  info.Arithmetic = d.arith_code;
  info.AdobeInverted = d.saw_Adobe_marker && d.num_components == 4;
  info.RestartInterval = int(d.restart_interval);
  info.MinimumSize = RefusedBelowSize(d);
  info.BufferedBytes = BufferedCoefficientBytes(&d);
  info.MaxHSamp = info.MaxVSamp = 1;
  for (int i = 0; i < d.num_components; ++i) {
    info.MaxHSamp = std::max(info.MaxHSamp, d.comp_info[i].h_samp_factor);
    info.MaxVSamp = std::max(info.MaxVSamp, d.comp_info[i].v_samp_factor);
  }
}

// The one place that runs the library. No C++ object with a destructor lives
// between setjmp and a possible longjmp.
bool RunDecode(TDecodeJob &job) {
  const long memory = long(PixelBudgetBytes()) + kLibraryWorkingMemory;
  jpeg_decompress_struct d;
  TErrorManager err;
  TPart whole{};  // the stream when it is the whole input, read from its file
  InitErrorManager(d, err);
  err.Denominator = job.Denominator;
  err.RowOffset = JDIMENSION(job.RowOffset);
  err.PictureRows = JDIMENSION(job.PictureRows);
  err.Steps = job.Progress;
  CreateDecompress(d, err);
  if (setjmp(err.Jump)) {
    std::memcpy(job.Message, err.Message, sizeof job.Message);
    jpeg_destroy_decompress(&d);
    if (job.SizeBitmap && job.Bitmap) job.Bitmap->Delete();
    return false;
  }
  d.mem->max_memory_to_use = memory;
  const TInput &input = *job.Input;
  if (input.Data && !job.Parts) {
    jpeg_mem_src(&d, input.Data, static_cast<unsigned long>(input.Size));
  } else {
    whole = TPart{nullptr, 0, input.Size};
    size_t fileBytes = 0;
    if (job.Parts)
      for (const TPart &part : *job.Parts) fileBytes += part.Data ? 0 : part.Length;
    else
      fileBytes = input.Size;
    auto *src = static_cast<TStreamSource *>(
        (*d.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&d), JPOOL_PERMANENT, sizeof(TStreamSource)));
    *src = TStreamSource{};
    src->Pub.init_source = SourceInit;
    src->Pub.fill_input_buffer = SourceFill;
    src->Pub.skip_input_data = SourceSkip;
    src->Pub.resync_to_restart = job.Piece ? PieceResync : jpeg_resync_to_restart;
    src->Pub.term_source = SourceTerm;
    src->Input = &input;
    src->Parts = job.Parts ? job.Parts->data() : &whole;
    src->Count = job.Parts ? int(job.Parts->size()) : 1;
    src->BufferSize = std::min(fileBytes, size_t(TFileSource::BlockSize()));
    if (src->BufferSize > 0)
      src->Buffer = static_cast<JOCTET *>(
          (*d.mem->alloc_large)(reinterpret_cast<j_common_ptr>(&d), JPOOL_PERMANENT, src->BufferSize));
    d.src = &src->Pub;
  }
  jpeg_read_header(&d, TRUE);
  if (job.Info) {
    FillInfo(d, *job.Info);
    if (job.ScaledBlocks) {
      d.scale_num = 1;
      d.scale_denom = unsigned(job.Denominator);
      jpeg_calc_output_dimensions(&d);
      for (int i = 0; i < d.num_components; ++i) job.ScaledBlocks[i] = d.comp_info[i].DCT_scaled_size;
    }
    jpeg_destroy_decompress(&d);
    return true;
  }
  if (HeaderRefusal(d, err.Message, job.Piece ? 0 : input.Size)) longjmp(err.Jump, 1);
  err.OneScan = !jpeg_has_multiple_scans(&d);
  const bool cmyk = d.num_components == 4;
  const bool inverted = cmyk && d.saw_Adobe_marker;
  d.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  d.scale_num = 1;
  d.scale_denom = unsigned(job.Denominator);
  // Its block smoothing estimates the coefficients a progressive picture
  // has not received yet from its neighbours' DC, and changes the DC as
  // well: the scans left out were received in the file, just not read.
  if (job.DcOnlyComponents) d.do_block_smoothing = FALSE;
  jpeg_calc_output_dimensions(&d);
  // Every row is written below (or the decode fails), so the memory is
  // touched only as far as the data reaches.
  if (job.SizeBitmap && !job.Bitmap->SetSizeForOverwrite(int(d.output_width), int(d.output_height))) {
    std::snprintf(err.Message, sizeof err.Message, "no memory for the picture");
    longjmp(err.Jump, 1);
  }
  jpeg_start_decompress(&d);
  const JDIMENSION width = d.output_width;
  JSAMPARRAY scratch =
      (*d.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&d), JPOOL_IMAGE, width * 4, kMaxRowsPerCall);
  const JDIMENSION first = JDIMENSION(job.SkipRows);
  const JDIMENSION last =
      job.KeepRows < 0 ? d.output_height : std::min(d.output_height, first + JDIMENSION(job.KeepRows));
  JSAMPROW rows[kMaxRowsPerCall];
  while (d.output_scanline < last) {
    const JDIMENSION y = d.output_scanline;
    const JDIMENSION n = std::min<JDIMENSION>(kMaxRowsPerCall, (y < first ? first : last) - y);
    for (JDIMENSION i = 0; i < n; ++i)
      rows[i] = (y < first || cmyk)
                    ? scratch[i]
                    : reinterpret_cast<JSAMPROW>(job.Bitmap->ScanLine(int(y + i - first) + job.DestRow));
    const JDIMENSION got = jpeg_read_scanlines(&d, rows, n);
    if (cmyk && y >= first)
      for (JDIMENSION i = 0; i < got; ++i)
        CmykToBgra(scratch[i],
                   reinterpret_cast<uint8_t *>(job.Bitmap->ScanLine(int(y + i - first) + job.DestRow)), width,
                   inverted);
    if (got == 0) {
      std::snprintf(err.Message, sizeof err.Message, "the decoder stopped before the picture's end");
      longjmp(err.Jump, 1);
    }
  }
  if (last == d.output_height)
    jpeg_finish_decompress(&d);
  else
    jpeg_abort_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

// ---------------------------------------------------------------------------
// The restart split

struct TSplitPlan {
  int Intervals = 0;
  int RowsPerInterval = 0;  // MCU rows
  int McuRows = 0;
  int McuHeight = 0;  // pixels
  size_t EntropyStart = 0;
  size_t EntropyEnd = 0;    // position of the end marker
  size_t HeightAt = 0;      // the two height bytes of the frame header
  std::vector<size_t> Rst;  // position of each restart marker's FF
};

// The stream's head: its bytes up to and with its first scan's header, read
// in growing reads (fewer where the stream ends first or its segments are
// damaged, at most kMaxHead). A stream in memory is its own head.
constexpr size_t kFirstHead = size_t(4) << 10;
constexpr size_t kMaxHead = size_t(64) << 20;

QByteArray Head(const TInput &input) {
  if (input.Data)
    return QByteArray::fromRawData(reinterpret_cast<const char *>(input.Data), qsizetype(input.Size));
  QByteArray head;
  const auto readUpTo = [&](size_t size) {
    size = std::min(size, input.Size);
    const size_t have = size_t(head.size());
    if (size <= have) return;
    head.resize(qsizetype(size));
    head.truncate(qsizetype(have + input.Read(have, head.data() + have, size - have)));
  };
  for (size_t want = kFirstHead;; want *= 2) {
    readUpTo(std::min(want, kMaxHead));
    const bool whole = size_t(head.size()) < std::min(want, kMaxHead);  // the stream, or the read, ended
    const TJpegLayout layout = JpegLayout(head);
    if (layout.ScanStart >= 0) {
      // The scan's header, its length after its marker.
      const size_t length = size_t(layout.ScanStart) + 4;
      readUpTo(length);
      if (length <= size_t(head.size()))
        readUpTo(size_t(layout.ScanStart) + 2 +
                 ((size_t(quint8(head[qsizetype(length) - 2])) << 8) | quint8(head[qsizetype(length) - 1])));
      return head;
    }
    if (!layout.Damaged || whole || size_t(head.size()) >= kMaxHead) return head;
  }
}

// head: Head(input).
bool PlanSplit(const TInput &input, const QByteArray &head, TSplitPlan &plan) {
  if (input.Size < 4 || input.Size > size_t(UINT32_MAX)) return false;
  const auto *data = reinterpret_cast<const uint8_t *>(head.constData());
  const size_t headSize = size_t(head.size());
  jpeg_decompress_struct d;
  TErrorManager err;
  InitErrorManager(d, err);
  CreateDecompress(d, err);
  if (setjmp(err.Jump)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_mem_src(&d, data, static_cast<unsigned long>(headSize));
  jpeg_read_header(&d, TRUE);
  // One interleaved (or single-component) sequential Huffman scan holding
  // every component.
  bool fits = !d.progressive_mode && !d.arith_code && d.restart_interval > 0 &&
              d.comps_in_scan == d.num_components && (d.num_components == 1 || d.num_components == 3) &&
              !HeaderRefusal(d, err.Message, input.Size);
  int maxH = 1, maxV = 1;
  for (int i = 0; i < d.num_components; ++i) {
    maxH = std::max(maxH, d.comp_info[i].h_samp_factor);
    maxV = std::max(maxV, d.comp_info[i].v_samp_factor);
  }
  // A lone component's MCU is one block; its rows are the library's iMCU
  // rows only when it is not subsampled.
  if (d.num_components == 1) fits = fits && maxH == 1 && maxV == 1;
  const int mcuW = 8 * maxH;
  plan.McuHeight = 8 * maxV;
  const unsigned mcusPerRow = (d.image_width + mcuW - 1) / mcuW;
  const unsigned mcuRows = (d.image_height + plan.McuHeight - 1) / plan.McuHeight;
  fits = fits && d.restart_interval % mcusPerRow == 0;
  if (fits) {
    plan.RowsPerInterval = int(d.restart_interval / mcusPerRow);
    plan.Intervals = int((mcuRows + plan.RowsPerInterval - 1) / plan.RowsPerInterval);
    plan.McuRows = int(mcuRows);
    plan.EntropyStart = headSize - d.src->bytes_in_buffer;
  }
  const unsigned height = d.image_height;
  jpeg_destroy_decompress(&d);
  if (!fits || plan.Intervals < 2) return false;

  // The frame header: the one SOF0 or SOF1 segment before the scan.
  const TJpegLayout layout = JpegLayout(head);
  int frames = 0;
  for (const TJpegSegment &s : layout.Segments) {
    if (s.Marker == 0xC0 || s.Marker == 0xC1) {
      plan.HeightAt = size_t(s.Offset) + 3;
      ++frames;
    } else if (IsFrameMarker(s.Marker)) {
      return false;
    }
  }
  if (frames != 1 || plan.HeightAt + 2 > plan.EntropyStart ||
      ((unsigned(data[plan.HeightAt]) << 8) | data[plan.HeightAt + 1]) != height)
    return false;

  // Every restart marker in order, then the end of the picture.
  plan.Rst.reserve(size_t(plan.Intervals));
  TWalk walk(input);
  size_t p = plan.EntropyStart;
  for (;;) {
    p = walk.FindFF(p);
    const uint8_t *marker = walk.At(p, 2);
    if (!marker) return false;
    const uint8_t m = marker[1];
    if (m == 0x00 || m == 0xFF) {
      p += 1;
      continue;
    }
    if (m >= JPEG_RST0 && m <= JPEG_RST0 + 7) {
      if (m != JPEG_RST0 + plan.Rst.size() % 8) return false;
      plan.Rst.push_back(p);
      p += 2;
      continue;
    }
    if (m != JPEG_EOI) return false;
    plan.EntropyEnd = p;
    break;
  }
  return int(plan.Rst.size()) == plan.Intervals - 1;
}

int PieceCount(const TSplitPlan &plan) {
  const std::shared_ptr<IZelMP> &pool = GlobalMP();
  if (!pool || pool->UsableProcessorCount() < 2 || pool->processing()) return 1;
  // Each piece decodes up to two intervals it throws away: keep pieces
  // several intervals long.
  return std::clamp(plan.Intervals / 4, 1, pool->UsableProcessorCount());
}

bool DecodeInPieces(const TInput &input, const QByteArray &head, const TJpegHeaderInfo &info, int denominator,
                    const TSplitPlan &plan, int pieces, TBitmap32 &bitmap, TDecodeProgress &progress) {
  const int outW = TZELJpegDecoder::ScaledSide(info.Width, denominator);
  const int outH = TZELJpegDecoder::ScaledSide(info.Height, denominator);
  // The pieces write every row between them, or the split fails.
  if (!bitmap.SetSizeForOverwrite(outW, outH)) return false;
  const int intervalRows = plan.RowsPerInterval * plan.McuHeight;  // pixels
  std::atomic<bool> failed{false};
  const TCancelFlagPtr cancel = CurrentCancelFlag();
  const bool ran = GlobalMP()->Process(
      [&](int index, int count) {
        const TCancelScope scope(cancel);  // the pool's threads give up with the caller
        const int a = int(int64_t(plan.Intervals) * index / count);
        const int b = int(int64_t(plan.Intervals) * (index + 1) / count);
        const int a0 = std::max(a - 1, 0), b0 = std::min(b + 1, plan.Intervals);
        const int top = a0 * intervalRows;
        const int pieceHeight = b0 == plan.Intervals ? info.Height - top : (b0 - a0) * intervalRows;
        const uint8_t height[2] = {uint8_t(pieceHeight >> 8), uint8_t(pieceHeight)};
        const size_t from = a0 == 0 ? plan.EntropyStart : plan.Rst[size_t(a0 - 1)] + 2;
        const size_t to = b0 == plan.Intervals ? plan.EntropyEnd : plan.Rst[size_t(b0 - 1)];
        // Each piece reads its own intervals of the file, through a buffer
        // of its own.
        std::vector<TPart> parts;
        AddRange(parts, input, head, 0, plan.HeightAt);
        parts.push_back({height, 0, 2});
        AddRange(parts, input, head, plan.HeightAt + 2, plan.EntropyStart - plan.HeightAt - 2);
        AddRange(parts, input, head, from, to - from);
        parts.push_back({kEoi, 0, 2});
        TDecodeJob job;
        job.Input = &input;
        job.Parts = &parts;
        job.Piece = true;
        job.Denominator = denominator;
        job.Bitmap = &bitmap;
        job.SizeBitmap = false;
        job.SkipRows = (a - a0) * intervalRows / denominator;
        job.DestRow = a * intervalRows / denominator;
        job.RowOffset = a0 * plan.RowsPerInterval;
        job.PictureRows = plan.McuRows;
        job.KeepRows = b == plan.Intervals ? outH - job.DestRow : (b - a) * intervalRows / denominator;
        job.Progress = &progress;
        if (!RunDecode(job)) failed = true;
      },
      pieces);
  return ran && !failed;
}

// The header of the stream, from its head (Head(input)); false with the
// reason. With blocks, each component's block size once decoded at
// 1/denominator.
bool ReadHeaderOf(const TInput &input, const QByteArray &head, TJpegHeaderInfo &info, QString *error,
                  int denominator = 1, int *blocks = nullptr) {
  TDecodeJob job;
  TInput headInput;
  headInput.Data = reinterpret_cast<const uint8_t *>(head.constData());
  headInput.Size = size_t(head.size());
  job.Input = &headInput;
  job.Info = &info;
  job.Denominator = denominator;
  job.ScaledBlocks = blocks;
  if (input.Size < 4 || input.Size > size_t(UINT32_MAX) || !RunDecode(job)) {
    if (error)
      *error = input.Stopped() ? QStringLiteral("the decode was abandoned")
                               : QString::fromLocal8Bit(job.Message[0] ? job.Message : "not a JPEG stream");
    return false;
  }
  return true;
}

// Whether a decode at 1/denominator may start, before the library takes any
// memory of the picture's: the header reads; the picture delivered fits the
// pixel budget; and a picture of several scans, whose coefficients the
// library holds whole whatever the scale, fits it with all the decode holds
// at once: that picture, the coefficients and the stream when it is held in
// memory. A stream in memory is held to the budget itself (a file is read
// through a buffer of a block, counted with the library's other working
// memory). The scans of a picture of several are checked (kMaxScans, each
// bit once); layout receives where they lie. A single scan holds every
// component, and the library refuses any scan after it.
bool AdmitInput(const TInput &input, const QByteArray &head, int denominator, TJpegHeaderInfo &info,
                TScanLayout *layout, QString *error) {
  if (!ReadHeaderOf(input, head, info, error)) return false;
  const int64_t width = TZELJpegDecoder::ScaledSide(info.Width, denominator),
                height = TZELJpegDecoder::ScaledSide(info.Height, denominator);
  const int64_t held = input.Data ? int64_t(input.Size) : 0;
  if (!WithinPixelBudget(width, height, error) ||
      (held > 0 &&
       !WithinPixelBudgetMemory(
           held, QStringLiteral("a JPEG stream of %1 MB").arg((held + (1 << 20) - 1) >> 20), error)) ||
      (info.BufferedBytes > 0 &&
       !WithinPixelBudgetHeld(
           width * height * 4 + info.BufferedBytes + held,
           QStringLiteral("decoding a picture of %1 x %2 pixels in several scans at %3 x %4")
               .arg(info.Width)
               .arg(info.Height)
               .arg(width)
               .arg(height),
           error)))
    return false;
  if (info.BufferedBytes == 0) return true;
  char message[JMSG_LENGTH_MAX];
  if (ScanRefusal(input, message, layout)) {
    const QString why = QStringLiteral("the JPEG stream is refused: %1").arg(QString::fromLatin1(message));
    RefuseForBound(why);
    if (error) *error = why;
    return false;
  }
  if (input.Stopped()) {
    if (error) *error = QStringLiteral("the decode was abandoned");
    return false;
  }
  return true;
}

// A progressive picture decoded at 1/8 puts out each block of a component
// whose block shrinks to one pixel from its DC coefficient alone: the scans
// that send such a component's AC bands change nothing of the picture, and
// are left out, unread (the library still holds every block's
// coefficients). Only a stream that sends every bit of every coefficient
// and ends at its end marker after its scans: the library makes up
// coefficients missing from a stream that does not (its block smoothing),
// and a file cut short decodes as it stands.
std::vector<TPart> ScansOfThumbnail(const TInput &input, const QByteArray &head, const TScanLayout &layout,
                                    int denominator) {
  if (denominator != 8 || !layout.FullyRefined || layout.Scans.empty()) return {};
  TJpegHeaderInfo info;
  int blocks[MAX_COMPONENTS] = {};
  if (!ReadHeaderOf(input, head, info, nullptr, denominator, blocks) || !info.Progressive) return {};
  int dcOnly = 0;
  for (int i = 0; i < info.Components && i < MAX_COMPONENTS; ++i)
    if (blocks[i] == 1) dcOnly |= 1 << i;
  std::vector<TPart> parts;
  size_t at = 0;
  for (const TScanSpan &scan : layout.Scans) {
    if (scan.BandStart <= 0 || scan.Components == 0 || (scan.Components & ~dcOnly)) continue;
    AddRange(parts, input, head, at, scan.Start - at);
    at = scan.End;
  }
  if (parts.empty()) return {};
  AddRange(parts, input, head, at, input.Size - at);
  return parts;
}

// head: the stream's head when it was read already (empty: read here).
bool DecodeInput(const TInput &input, int denominator, TBitmap32 &bitmap, QString *error, bool allowPieces,
                 QByteArray head = {}) {
  bitmap.Delete();
  if (!TZELJpegDecoder::IsScale(denominator)) {
    if (error) *error = QStringLiteral("no such scale: 1/%1").arg(denominator);
    return false;
  }
  if (input.Size < 4 || input.Size > size_t(UINT32_MAX)) {
    if (error) *error = QStringLiteral("not a JPEG stream");
    return false;
  }
  // The head is read once: the header, the split and the scans come from it,
  // and the decode reads the file from its end on.
  if (head.isEmpty()) head = Head(input);
  TJpegHeaderInfo info;
  TScanLayout layout;
  if (!AdmitInput(input, head, denominator, info, &layout, error)) return false;
  // One count for the pieces and a decode in one after them.
  TDecodeProgress progress;
  if (allowPieces && info.BufferedBytes == 0) {
    TSplitPlan plan;
    if (PlanSplit(input, head, plan)) {
      const int pieces = PieceCount(plan);
      if (pieces > 1 && DecodeInPieces(input, head, info, denominator, plan, pieces, bitmap, progress))
        return true;
      // A piece that failed says nothing sure about the whole: decode it in
      // one, unless it was given up.
      if (input.Stopped()) {
        bitmap.Delete();
        if (error) *error = QStringLiteral("the decode was abandoned");
        return false;
      }
    }
  }
  std::vector<TPart> parts = ScansOfThumbnail(input, head, layout, denominator);
  const bool dcOnly = !parts.empty();
  if (parts.empty() && !input.Data) AddRange(parts, input, head, 0, input.Size);
  TDecodeJob job;
  job.Input = &input;
  job.Parts = parts.empty() ? nullptr : &parts;
  job.DcOnlyComponents = dcOnly;
  job.Denominator = denominator;
  job.Bitmap = &bitmap;
  job.Progress = &progress;
  if (!RunDecode(job)) {
    if (error)
      *error = QString::fromLocal8Bit(job.Message[0] ? job.Message : "the JPEG data cannot be decoded");
    return false;
  }
  return true;
}

TInput MemoryInput(const uint8_t *data, size_t size) {
  TInput input;
  input.Data = data;
  input.Size = size;
  return input;
}

// The stream of `size` bytes at `offset` of the file (-1: to its end).
TInput FileInput(TFileSource &file, qint64 offset, qint64 size) {
  TInput input;
  input.File = &file;
  input.Base = std::clamp<qint64>(offset, 0, file.Size());
  const qint64 left = file.Size() - input.Base;
  input.Size = size_t(size < 0 ? left : std::min(size, left));
  return input;
}

}  // namespace

bool TZELJpegDecoder::ReadHeader(const uint8_t *data, size_t size, TJpegHeaderInfo &info, QString *error) {
  const TInput input = MemoryInput(data, size);
  return ReadHeaderOf(input, Head(input), info, error);
}

bool TZELJpegDecoder::ReadHeader(TFileSource &file, TJpegHeaderInfo &info, QString *error, qint64 offset,
                                 qint64 size) {
  const TInput input = FileInput(file, offset, size);
  return ReadHeaderOf(input, Head(input), info, error);
}

QByteArray TZELJpegDecoder::ReadHead(TFileSource &file, qint64 offset, qint64 size) {
  return Head(FileInput(file, offset, size));
}

bool TZELJpegDecoder::Admit(const uint8_t *data, size_t size, int denominator, QString *error) {
  const TInput input = MemoryInput(data, size);
  TJpegHeaderInfo info;
  return AdmitInput(input, Head(input), denominator, info, nullptr, error);
}

int TZELJpegDecoder::SplitPieces(const uint8_t *data, size_t size) {
  const TInput input = MemoryInput(data, size);
  TSplitPlan plan;
  return PlanSplit(input, Head(input), plan) ? PieceCount(plan) : 1;
}

bool TZELJpegDecoder::Decode(const uint8_t *data, size_t size, int denominator, TBitmap32 &bitmap,
                             QString *error, bool allowPieces) {
  return DecodeInput(MemoryInput(data, size), denominator, bitmap, error, allowPieces);
}

bool TZELJpegDecoder::Decode(TFileSource &file, int denominator, TBitmap32 &bitmap, QString *error,
                             qint64 offset, qint64 size, const QByteArray &head) {
  return DecodeInput(FileInput(file, offset, size), denominator, bitmap, error, true, head);
}

bool TZELJpegDecoder::DecodeThumbnail(const uint8_t *data, size_t size, TBitmap32 &bitmap, QString *error) {
  bitmap.Delete();
  TJpegHeaderInfo info;
  if (!ReadHeader(data, size, info, error)) return false;
  if (info.Width > kMaxThumbnailSide || info.Height > kMaxThumbnailSide) {
    if (error)
      *error = QStringLiteral("a thumbnail of %1 x %2 pixels is too large").arg(info.Width).arg(info.Height);
    return false;
  }
  return Decode(data, size, 1, bitmap, error);
}
