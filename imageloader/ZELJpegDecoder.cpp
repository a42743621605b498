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

// A stream given as consecutive pieces of memory (a header with a patched
// height, a run of restart intervals, an end marker), without copying them.
struct TPartSource {
  jpeg_source_mgr Pub;
  const uint8_t *Parts[6];
  size_t Lengths[6];
  int Count;
  int Next;
};

const JOCTET kEoi[2] = {0xFF, JPEG_EOI};

void PartInit(j_decompress_ptr) {}
void PartTerm(j_decompress_ptr) {}

boolean PartFill(j_decompress_ptr d) {
  auto *s = reinterpret_cast<TPartSource *>(d->src);
  while (s->Next < s->Count && s->Lengths[s->Next] == 0) ++s->Next;
  if (s->Next < s->Count) {
    s->Pub.next_input_byte = s->Parts[s->Next];
    s->Pub.bytes_in_buffer = s->Lengths[s->Next];
    ++s->Next;
  } else {
    WARNMS(d, JWRN_JPEG_EOF);
    s->Pub.next_input_byte = kEoi;
    s->Pub.bytes_in_buffer = 2;
  }
  return TRUE;
}

void PartSkip(j_decompress_ptr d, long n) {
  auto *s = reinterpret_cast<TPartSource *>(d->src);
  while (n > 0) {
    if (s->Pub.bytes_in_buffer == 0) PartFill(d);
    const size_t step = std::min(size_t(n), s->Pub.bytes_in_buffer);
    s->Pub.next_input_byte += step;
    s->Pub.bytes_in_buffer -= step;
    n -= long(step);
  }
}

// A piece starts at some restart interval of the file, so its markers do
// not count from RST0; their order was checked before the split.
boolean PartResync(j_decompress_ptr d, int desired) {
  if (d->unread_marker >= JPEG_RST0 && d->unread_marker <= JPEG_RST0 + 7) {
    d->unread_marker = 0;
    return TRUE;
  }
  return jpeg_resync_to_restart(d, desired);
}

struct TDecodeJob {
  const uint8_t *Data = nullptr;  // the whole stream, or
  TPartSource *Parts = nullptr;   // a piece of it
  int Denominator = 1;
  TBitmap32 *Bitmap = nullptr;
  bool SizeBitmap = true;  // size the bitmap from the output size
  int SkipRows = 0;        // output rows decoded only for their neighbours
  int KeepRows = -1;       // rows written (-1: all)
  int DestRow = 0;         // bitmap row of the first kept row
  int RowOffset = 0;       // a piece: the whole picture's iMCU rows above it
  int PictureRows = 0;     // and all of them
  size_t Size = 0;
  TJpegHeaderInfo *Info = nullptr;  // header only when set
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

// The scans of a stream, read from its markers before the library runs any:
// each scan is a pass over every block of its components, so a stream that
// sends one again and again (a refinement repeated 20,000 times in 2.6 MB)
// decodes for minutes. Every bit of every coefficient comes once: in a
// progressive frame a first scan, then refinements one bit at a time (the
// library only warns of a stream that does otherwise), in a sequential
// frame each component in one scan. Markers are found as the library finds
// them: segments by their length, a scan's data up to the first FF that is
// neither a stuffed zero nor a restart marker, stray bytes skipped. What the
// library itself refuses (a bad frame or scan header) is left to it.
bool ScanRefusal(const uint8_t *data, size_t size, char *message) {
  int ids[MAX_COMPONENTS] = {};
  int components = 0;
  bool progressive = false;
  int8_t bits[MAX_COMPONENTS][DCTSIZE2];  // the lowest bit received; -1 before the first scan
  bool scanned[MAX_COMPONENTS] = {};
  int scans = 0;
  size_t p = 2;
  while (p + 1 < size) {
    if (data[p] != 0xFF || data[p + 1] == 0xFF) {
      ++p;
      continue;
    }
    const uint8_t m = data[p + 1];
    if (m == JPEG_EOI) break;
    if (m == 0x00 || m == 0x01 || (m >= JPEG_RST0 && m <= JPEG_RST0 + 7) || p + 4 > size) {
      p += 2;
      continue;
    }
    const size_t length = (size_t(data[p + 2]) << 8) | data[p + 3];
    if (length < 2 || p + 2 + length > size) break;
    const uint8_t *s = data + p + 4;
    const size_t n = length - 2;
    p += 2 + length;
    if (IsFrameMarker(m) && components == 0) {
      if (n < 6 || s[5] < 1 || s[5] > MAX_COMPONENTS || n < 6 + 3 * size_t(s[5])) break;
      components = s[5];
      progressive = m == 0xC2 || m == 0xC6 || m == 0xCA || m == 0xCE;
      for (int i = 0; i < components; ++i) ids[i] = s[6 + 3 * i];
      std::memset(bits, -1, sizeof bits);
      continue;
    }
    if (m != 0xDA) continue;  // start of scan
    if (++scans > TZELJpegDecoder::kMaxScans) {
      std::snprintf(message, JMSG_LENGTH_MAX, "the stream has more than %d scans",
                    TZELJpegDecoder::kMaxScans);
      return true;
    }
    const int count = n > 0 ? s[0] : 0;
    if (components > 0 && count >= 1 && count <= 4 && n >= 4 + 2 * size_t(count)) {
      const int ss = s[1 + 2 * count], se = s[2 + 2 * count];
      const int ah = s[3 + 2 * count] >> 4, al = s[3 + 2 * count] & 15;
      for (int j = 0; j < count; ++j) {
        const int c = int(std::find(ids, ids + components, s[1 + 2 * j]) - ids);
        if (c == components) continue;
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
    while (p + 1 < size) {
      const void *hit = std::memchr(data + p, 0xFF, size - p - 1);
      if (!hit) {
        p = size;
        break;
      }
      p = size_t(static_cast<const uint8_t *>(hit) - data);
      const uint8_t next = data[p + 1];
      if (next != 0x00 && (next < JPEG_RST0 || next > JPEG_RST0 + 7)) break;
      p += 2;
    }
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
  if (job.Parts) {
    job.Parts->Pub.init_source = PartInit;
    job.Parts->Pub.fill_input_buffer = PartFill;
    job.Parts->Pub.skip_input_data = PartSkip;
    job.Parts->Pub.resync_to_restart = PartResync;
    job.Parts->Pub.term_source = PartTerm;
    job.Parts->Pub.bytes_in_buffer = 0;
    job.Parts->Pub.next_input_byte = nullptr;
    job.Parts->Next = 0;
    d.src = &job.Parts->Pub;
  } else {
    jpeg_mem_src(&d, job.Data, static_cast<unsigned long>(job.Size));
  }
  jpeg_read_header(&d, TRUE);
  if (job.Info) {
    FillInfo(d, *job.Info);
    jpeg_destroy_decompress(&d);
    return true;
  }
  if (HeaderRefusal(d, err.Message, job.Parts ? 0 : job.Size)) longjmp(err.Jump, 1);
  err.OneScan = !jpeg_has_multiple_scans(&d);
  const bool cmyk = d.num_components == 4;
  const bool inverted = cmyk && d.saw_Adobe_marker;
  d.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  d.scale_num = 1;
  d.scale_denom = unsigned(job.Denominator);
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

bool PlanSplit(const uint8_t *data, size_t size, TSplitPlan &plan) {
  if (size < 4 || size > size_t(UINT32_MAX)) return false;
  jpeg_decompress_struct d;
  TErrorManager err;
  InitErrorManager(d, err);
  CreateDecompress(d, err);
  if (setjmp(err.Jump)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_mem_src(&d, data, static_cast<unsigned long>(size));
  jpeg_read_header(&d, TRUE);
  // One interleaved (or single-component) sequential Huffman scan holding
  // every component.
  bool fits = !d.progressive_mode && !d.arith_code && d.restart_interval > 0 &&
              d.comps_in_scan == d.num_components && (d.num_components == 1 || d.num_components == 3) &&
              !HeaderRefusal(d, err.Message, size);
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
    plan.EntropyStart = size - d.src->bytes_in_buffer;
  }
  const unsigned height = d.image_height;
  jpeg_destroy_decompress(&d);
  if (!fits || plan.Intervals < 2) return false;

  // The frame header: the one SOF0 or SOF1 segment before the scan.
  const TJpegLayout layout =
      JpegLayout(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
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
  size_t p = plan.EntropyStart;
  for (;;) {
    const void *hit = std::memchr(data + p, 0xFF, size - p);
    if (!hit) return false;
    p = size_t(static_cast<const uint8_t *>(hit) - data);
    if (p + 1 >= size) return false;
    const uint8_t m = data[p + 1];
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

bool DecodeInPieces(const uint8_t *data, size_t size, int denominator, const TSplitPlan &plan, int pieces,
                    TBitmap32 &bitmap, TDecodeProgress &progress) {
  TJpegHeaderInfo info;
  {
    TDecodeJob job;
    job.Data = data;
    job.Size = size;
    job.Info = &info;
    if (!RunDecode(job)) return false;
  }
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
        uint8_t height[2] = {uint8_t(pieceHeight >> 8), uint8_t(pieceHeight)};
        const size_t from = a0 == 0 ? plan.EntropyStart : plan.Rst[size_t(a0 - 1)] + 2;
        const size_t to = b0 == plan.Intervals ? plan.EntropyEnd : plan.Rst[size_t(b0 - 1)];
        TPartSource src{};
        src.Parts[0] = data;
        src.Lengths[0] = plan.HeightAt;
        src.Parts[1] = height;
        src.Lengths[1] = 2;
        src.Parts[2] = data + plan.HeightAt + 2;
        src.Lengths[2] = plan.EntropyStart - plan.HeightAt - 2;
        src.Parts[3] = data + from;
        src.Lengths[3] = to - from;
        src.Parts[4] = kEoi;
        src.Lengths[4] = 2;
        src.Count = 5;
        TDecodeJob job;
        job.Parts = &src;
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

}  // namespace

bool TZELJpegDecoder::ReadHeader(const uint8_t *data, size_t size, TJpegHeaderInfo &info, QString *error) {
  TDecodeJob job;
  job.Data = data;
  job.Size = size;
  job.Info = &info;
  if (size < 4 || size > size_t(UINT32_MAX) || !RunDecode(job)) {
    if (error) *error = QString::fromLocal8Bit(job.Message[0] ? job.Message : "not a JPEG stream");
    return false;
  }
  return true;
}

bool TZELJpegDecoder::Admit(const uint8_t *data, size_t size, int denominator, QString *error) {
  // Held to the pixel budget before the library takes any memory: what the
  // decode delivers, and what it holds for the whole picture at any scale
  // (the stream itself, read into memory, and the coefficients of a picture
  // of several scans).
  TJpegHeaderInfo info;
  if (!ReadHeader(data, size, info, error) ||
      !WithinPixelBudget(ScaledSide(info.Width, denominator), ScaledSide(info.Height, denominator), error) ||
      !WithinPixelBudgetMemory(
          info.BufferedBytes + int64_t(size),
          info.BufferedBytes > 0
              ? QStringLiteral("a picture of %1 x %2 pixels in several scans")
                    .arg(info.Width)
                    .arg(info.Height)
              : QStringLiteral("a JPEG stream of %1 MB").arg((int64_t(size) + (1 << 20) - 1) >> 20),
          error))
    return false;
  char message[JMSG_LENGTH_MAX];
  if (ScanRefusal(data, size, message)) {
    const QString why = QStringLiteral("the JPEG stream is refused: %1").arg(QString::fromLatin1(message));
    RefuseForBound(why);
    if (error) *error = why;
    return false;
  }
  return true;
}

int TZELJpegDecoder::SplitPieces(const uint8_t *data, size_t size) {
  TSplitPlan plan;
  return PlanSplit(data, size, plan) ? PieceCount(plan) : 1;
}

bool TZELJpegDecoder::Decode(const uint8_t *data, size_t size, int denominator, TBitmap32 &bitmap,
                             QString *error, bool allowPieces) {
  bitmap.Delete();
  if (!IsScale(denominator)) {
    if (error) *error = QStringLiteral("no such scale: 1/%1").arg(denominator);
    return false;
  }
  if (size < 4 || size > size_t(UINT32_MAX)) {
    if (error) *error = QStringLiteral("not a JPEG stream");
    return false;
  }
  if (!Admit(data, size, denominator, error)) return false;
  // One count for the pieces and a decode in one after them.
  TDecodeProgress progress;
  if (allowPieces) {
    TSplitPlan plan;
    if (PlanSplit(data, size, plan)) {
      const int pieces = PieceCount(plan);
      if (pieces > 1 && DecodeInPieces(data, size, denominator, plan, pieces, bitmap, progress)) return true;
      // A piece that failed says nothing sure about the whole: decode it in one.
    }
  }
  TDecodeJob job;
  job.Data = data;
  job.Size = size;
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
