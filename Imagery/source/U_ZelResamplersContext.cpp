// The resampler context of U_ZelResamplers: rectangles, preparation of the
// banks and band buffers, and the band procedures.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "U_ZelResamplers.h"
#include "Various_utils.h"

namespace {

constexpr int kMinBandLines = 32;
// Bands are cut into pieces of about this many lines: a worker that finishes
// its band early takes pieces of the bands still running, so one worker held
// up (its processor busy with other work, a late wake-up) does not hold up
// the whole request.
constexpr int kPieceLines = 16;
// Destination lines whose vertical passes share strips, and the cache share
// that the source lines of one strip may take.
constexpr int kGroupLines = 8;
constexpr int kStripCacheBytes = 512 * 1024;

TZelRect Intersect(const TZelRect &A, const TZelRect &B) {
  TZelRect r{std::max(A.left, B.left), std::max(A.top, B.top), std::min(A.right, B.right),
             std::min(A.bottom, B.bottom)};
  if (r.Empty()) r = TZelRect{r.left, r.top, r.left, r.top};
  return r;
}

bool IsPlanarYuv(EPixelFormat f) {
  switch (f) {
    case PFMT_YUV420P:
    case PFMT_YUV422P:
    case PFMT_YUV440P:
    case PFMT_YUV444P:
    case PFMT_YUV410P:
    case PFMT_YUV411P:
    case PFMT_YUVJ420P:
    case PFMT_YUVJ422P:
    case PFMT_YUVJ440P:
    case PFMT_YUVJ444P:
    case PFMT_YUVJ411P:
      return true;
    default:
      return false;
  }
}

// Packed 4:2:2 (YUYV, UYVY) holds 2 bytes per pixel and cannot go through the
// 4-byte path: it is refused like any other format the resampler lacks.
bool Is32BitLayout(EPixelFormat f) {
  return f == PFMT_AYUV || f == PFMT_ARGB32 || f == PFMT_RGBA32 || f == PFMT_ABGR32 || f == PFMT_BGRA32;
}

bool AlphaFirst(EPixelFormat f) {
  return f == PFMT_AYUV || f == PFMT_ARGB32 || f == PFMT_ABGR32;
}

}  // namespace

bool SizesDiffer(const TZelRect &A, const TZelRect &B) {
  return A.Width() != B.Width() || A.Height() != B.Height();
}

bool ClipScaleRects(const TZelRect &SrcRect, const TZelRect &DstRect, TZelRect &SrcClip, TZelRect &DstClip,
                    float &ScaleX, float &ScaleY) {
  if (!SrcRect.InRange() || !DstRect.InRange() || !SrcClip.InRange() || !DstClip.InRange()) {
    ScaleX = ScaleY = 0;
    SrcClip = DstClip = TZelRect{};
    return false;
  }
  ScaleX = SrcRect.Width() < 1 ? 0 : float(DstRect.Width()) / float(SrcRect.Width());
  ScaleY = SrcRect.Height() < 1 ? 0 : float(DstRect.Height()) / float(SrcRect.Height());
  if (ScaleX == 0 || ScaleY == 0) {
    SrcClip = {SrcClip.left, SrcClip.top, SrcClip.left, SrcClip.top};
    DstClip = {DstClip.left, DstClip.top, DstClip.left, DstClip.top};
    return false;
  }
  SrcClip = Intersect(SrcClip, SrcRect);
  TZelRect B = DstRect;
  if (!(SrcClip == SrcRect)) {
    B.left += int((SrcClip.left - SrcRect.left) * ScaleX);
    B.top += int((SrcClip.top - SrcRect.top) * ScaleY);
    B.right += int((SrcClip.right - SrcRect.right) * ScaleX);
    B.bottom += int((SrcClip.bottom - SrcRect.bottom) * ScaleY);
  }
  DstClip = Intersect(DstClip, B);
  if (!(DstClip == B)) {
    TZelRect R = SrcRect;
    R.left += int((DstClip.left - B.left) / ScaleX);
    R.top += int((DstClip.top - B.top) / ScaleY);
    R.right += int((DstClip.right - B.right) / ScaleX);
    R.bottom += int((DstClip.bottom - B.bottom) / ScaleY);
    SrcClip = Intersect(SrcClip, R);
  }
  return !SrcClip.Empty() && !DstClip.Empty();
}

// ---------------------------------------------------------------------------
// Construction

TResampler_Context::TResampler_Context(const TZelRect &Src_Rect, const TZelRect &Dst_Rect, int thread_count,
                                       TPool thread_object) {
  SetRects(Src_Rect, Dst_Rect);
  Construct(nullptr, nullptr, thread_count, std::move(thread_object));
}

TResampler_Context::TResampler_Context(const TZelRect &Src_Rect, const TZelRect &Dst_Rect,
                                       TZelKernelBase *Kernel, int thread_count, TPool thread_object) {
  SetRects(Src_Rect, Dst_Rect);
  Construct(Kernel, Kernel, thread_count, std::move(thread_object));
}

TResampler_Context::TResampler_Context(const TZelRect &Src_Rect, const TZelRect &Dst_Rect,
                                       TZelKernelBase *L_Kernel, TZelKernelBase *C_Kernel, int thread_count,
                                       TPool thread_object) {
  SetRects(Src_Rect, Dst_Rect);
  Construct(L_Kernel, C_Kernel, thread_count, std::move(thread_object));
}

TResampler_Context::TResampler_Context(const TZelRect &Src_Rect, const TZelRect &Src_Clip,
                                       const TZelRect &Dst_Rect, const TZelRect &Dst_Clip, int thread_count,
                                       TPool thread_object) {
  SetClippedRects(Src_Rect, Src_Clip, Dst_Rect, Dst_Clip);
  Construct(nullptr, nullptr, thread_count, std::move(thread_object));
}

TResampler_Context::TResampler_Context(const TZelRect &Src_Rect, const TZelRect &Src_Clip,
                                       const TZelRect &Dst_Rect, const TZelRect &Dst_Clip,
                                       TZelKernelBase *Kernel, int thread_count, TPool thread_object) {
  SetClippedRects(Src_Rect, Src_Clip, Dst_Rect, Dst_Clip);
  Construct(Kernel, Kernel, thread_count, std::move(thread_object));
}

TResampler_Context::TResampler_Context(const TZelRect &Src_Rect, const TZelRect &Src_Clip,
                                       const TZelRect &Dst_Rect, const TZelRect &Dst_Clip,
                                       TZelKernelBase *L_Kernel, TZelKernelBase *C_Kernel, int thread_count,
                                       TPool thread_object) {
  SetClippedRects(Src_Rect, Src_Clip, Dst_Rect, Dst_Clip);
  Construct(L_Kernel, C_Kernel, thread_count, std::move(thread_object));
}

void TResampler_Context::Construct(TZelKernelBase *L_Kernel, TZelKernelBase *C_Kernel, int thread_count,
                                   TPool thread_object) {
  thread_max = thread_count;
  mp_object = std::move(thread_object);
  if (FEmpty || no_scaling) return;
  if (!L_Kernel) {
    FOwnedKernel = std::make_unique<TZelFastLinearKernel>();
    own_kernel = true;
    L_Kernel = FOwnedKernel.get();
  }
  YAKernel = L_Kernel;
  UVKernel = C_Kernel ? C_Kernel : L_Kernel;
}

void TResampler_Context::SetRects(const TZelRect &Src_Rect, const TZelRect &Dst_Rect) {
  if (!Src_Rect.InRange() || !Dst_Rect.InRange()) {
    out_of_range = FEmpty = true;
    return;
  }
  source_rect = Src_Rect;
  dest_rect = Dst_Rect;
  source_width = source_rect.Width();
  source_height = source_rect.Height();
  dest_width = dest_rect.Width();
  dest_height = dest_rect.Height();
  if (source_width <= 0 || source_height <= 0 || dest_width <= 0 || dest_height <= 0) {
    FEmpty = true;
    return;
  }
  scale_x = float(dest_width) / float(source_width);
  scale_y = float(dest_height) / float(source_height);
  SetScales();
}

void TResampler_Context::SetClippedRects(const TZelRect &Src_Rect, const TZelRect &Src_Clip,
                                         const TZelRect &Dst_Rect, const TZelRect &Dst_Clip) {
  if (!Src_Rect.InRange() || !Dst_Rect.InRange() || !Src_Clip.InRange() || !Dst_Clip.InRange()) {
    out_of_range = FEmpty = true;
    return;
  }
  source_rect = Src_Clip;
  dest_rect = Dst_Clip;
  if (!ClipScaleRects(Src_Rect, Dst_Rect, source_rect, dest_rect, scale_x, scale_y)) {
    FEmpty = true;
    return;
  }
  source_width = source_rect.Width();
  source_height = source_rect.Height();
  dest_width = dest_rect.Width();
  dest_height = dest_rect.Height();
  SetScales();
}

void TResampler_Context::SetScales() {
  no_scaling = scale_x == 1 && scale_y == 1;
  scaler_proc = no_scaling ? &TResampler_Context::CopyBand : nullptr;
}

TResampler_Context::~TResampler_Context() {
  FreeResources();
}

void TResampler_Context::FreeResources() {
  if (Hv_shared) Bank_Hv = TFilterBank{};
  if (Wv_shared) Bank_Wv = TFilterBank{};
  for (TFilterBank *b : {&Bank_Hy, &Bank_Hu, &Bank_Hv, &Bank_Wy, &Bank_Wu, &Bank_Wv}) FreeFilterBank(*b);
  Hv_shared = Wv_shared = false;
  buffers.clear();
  std::free(FBuffer_mem);
  FBuffer_mem = nullptr;
  std::free(Sca_Plane);
  Sca_Plane = nullptr;
}

// ---------------------------------------------------------------------------
// Preparation

namespace {

// Banks are built with 14-bit weights; the vector forms multiply them as
// signed 16-bit values, so a kernel whose weights leave that range (only
// kernels with parameters far outside their sensible range do) is refused.
// The banks are built on the pool of the bands: with slow kernels (the
// windowed sincs) building them serially would take a large share of a
// request made in several bands.
bool BuildBank(int First, int Last, int Count, float Scale, TZelKernelBase &Kernel, int PosStep, int PerDesc,
               TFilterBank &Bank, IZelMP *Pool, int Runs) {
  if (!BuildFilterBank(First, Last, Count, Scale, Kernel, PosStep, PerDesc, Bank, kResampleWeightBits, Pool,
                       Runs))
    return false;
  return Bank.min_weight >= -32768 && Bank.max_weight <= 32767;
}

}  // namespace

bool TResampler_Context::Prepare(const TZelPictureBase &Src, const TZelPictureBase &Dst) {
  FreeResources();
  slot = CpuLevelSlot();
  Blend = &PictureLowLevel();
  const TResampleKernelTables &T = ResampleKernels();
  const EPixelFormat fmt = Src.pixel_format;
  const TPixelFormatInformation &info = PixelFormatInfo(fmt);
  const int runs = std::max(thread_max, 1);
  if (runs > 1 && !mp_object) mp_object = GlobalMP();
  IZelMP *const pool = runs > 1 ? mp_object.get() : nullptr;
  int vlineSize = 0, blendSize = 0, ssAlphaSize = 0, yshift = 0;
  bool ok = true;
  if (IsPlanarYuv(fmt)) {
    const int per = ResampleFiltersPerDesc(slot, 1);
    HProc = T.HLine8[slot];
    ChromaRect(Src, source_rect, source_ssrect);
    ChromaRect(Dst, dest_rect, dest_ssrect);
    source_sswidth = source_ssrect.Width();
    source_ssheight = source_ssrect.Height();
    dest_sswidth = dest_ssrect.Width();
    dest_ssheight = dest_ssrect.Height();
    if (scale_x != 1) {
      ok = BuildBank(0, source_width - 1, dest_width, scale_x, *YAKernel, 1, per, Bank_Wy, pool, runs) &&
           BuildBank(0, source_sswidth - 1, dest_sswidth, scale_x, *UVKernel, 1, per, Bank_Wu, pool, runs);
      Bank_Wv = Bank_Wu;
      Wv_shared = true;
      VProc = T.VLine8[slot];
    } else {
      VProc = T.VLineCopy8[slot];
    }
    ok = ok &&
         BuildBank(source_rect.top, source_rect.bottom - 1, dest_height, scale_y, *YAKernel, Src.linesize[0],
                   1, Bank_Hy, pool, runs) &&
         BuildBank(source_ssrect.top, source_ssrect.bottom - 1, dest_ssheight, scale_y, *UVKernel,
                   Src.linesize[1], 1, Bank_Hu, pool, runs);
    if (ok && Src.linesize[1] == Src.linesize[2]) {
      Bank_Hv = Bank_Hu;
      Hv_shared = true;
    } else if (ok) {
      ok = BuildBank(source_ssrect.top, source_ssrect.bottom - 1, dest_ssheight, scale_y, *UVKernel,
                     Src.linesize[2], 1, Bank_Hv, pool, runs);
    }
    vlineSize = 2 * source_width + 64;  // slack for whole-register reads
    blendSize = dest_width;
    yshift = info.y_chroma_shift;
    x_shift = info.x_chroma_shift;
    y_shift = info.y_chroma_shift;
    if (ok && PictureHasAlpha(Src)) {
      if (x_shift || y_shift) {
        SSProc = Blend->SubsampleLine[slot];
        ssAlphaSize = dest_sswidth;
      }
      Sca_LineSize = AlignUp(dest_width, 16);
      Sca_Plane = static_cast<uint8_t *>(
          std::aligned_alloc(64, size_t(AlignUp64(int64_t(dest_height) * Sca_LineSize, 64))));
      ok = Sca_Plane != nullptr;
    }
    scaler_proc = &TResampler_Context::ScalePlanarBand;
  } else if (Is32BitLayout(fmt) || fmt == PFMT_RGB24 || fmt == PFMT_BGR24 || fmt == PFMT_GRAY8) {
    const bool packed32 = Is32BitLayout(fmt);
    const int bytes = packed32 ? 4 : fmt == PFMT_GRAY8 ? 1 : 3;
    Falpha_lsb = AlphaFirst(fmt);
    const int per = ResampleFiltersPerDesc(slot, bytes);
    HProc = packed32 ? T.HLine32[slot] : bytes == 1 ? T.HLine8[slot] : T.HLine24[slot];
    if (scale_x != 1) {
      ok = BuildBank(0, source_width - 1, dest_width, scale_x, *YAKernel, bytes, per, Bank_Wy, pool, runs);
      VProc = packed32 ? T.VLine32[slot] : bytes == 1 ? T.VLine8[slot] : T.VLine24[slot];
    } else {
      VProc = packed32 ? T.VLineCopy32[slot] : bytes == 1 ? T.VLineCopy8[slot] : T.VLineCopy24[slot];
    }
    packed_bytes = bytes;
    ok = ok && BuildBank(source_rect.top, source_rect.bottom - 1, dest_height, scale_y, *YAKernel,
                         Src.linesize[0], 1, Bank_Hy, pool, runs);
    HByteProc = T.HLine8[slot];
    // A reduction reads many source lines per destination line, each shared
    // with the next few destination lines: the vertical passes of a group of
    // lines run strip by strip so that the lines a strip needs stay in cache.
    const int rowBytes = bytes * source_width;
    group_lines = 1;
    strip_bytes = rowBytes;
    if (ok && scale_y < 1) {
      group_lines = kGroupLines;
      const int rows = Bank_Hy.max_tap_count + int(std::ceil((kGroupLines - 1) / scale_y));
      strip_bytes = std::clamp((kStripCacheBytes / std::max(rows, 1)) & ~63, 1024, std::max(rowBytes, 1024));
    }
    // The 16-bit line holds bytes x 2; a little slack lets the vector forms
    // read whole registers at the line's end.
    mid_stride = AlignUp(2 * rowBytes + 64, 64);
    vlineSize = group_lines * mid_stride;
    blendSize = 4 * dest_width;
    scaler_proc = packed32 ? &TResampler_Context::ScaleBand32 : &TResampler_Context::ScaleBandBytes;
  } else {
    throw std::runtime_error(std::string("rescale of ") + info.name + " not implemented");
  }
  if (!ok) {
    FreeResources();
    return false;
  }
  return AllocateBands(vlineSize, blendSize, ssAlphaSize, yshift);
}

bool TResampler_Context::AllocateBands(int VLineSize, int BlendSize, int SSAlphaSize, int YShift) {
  VLineSize = AlignUp(VLineSize, 16);
  BlendSize = AlignUp(BlendSize, 16);
  SSAlphaSize = AlignUp(SSAlphaSize, 16);
  thread_max = std::max(thread_max, 1);
  while (thread_max > 1 && dest_height / thread_max < kMinBandLines) thread_max /= 2;
  if (thread_max > 1 && !mp_object) mp_object = GlobalMP();

  // Bands are a whole number of chroma lines high; bands that the rounding
  // pushes past the rectangle's bottom are trimmed or dropped, so no band
  // writes below the destination rectangle.
  const int unit = 1 << YShift;
  const int h = AlignUp(std::max(dest_height / thread_max, 1), unit);
  buffers.clear();
  for (int l = 0; l < thread_max; ++l) {
    TBufferContext b;
    b.start_line = h * l;
    if (b.start_line >= dest_height) break;
    const bool last = l == thread_max - 1 || h * (l + 1) >= dest_height;
    b.line_count = last ? dest_height - b.start_line : h;
    b.ss_start_line = b.start_line >> YShift;
    // The last band takes every remaining chroma line, the one below an odd
    // last luma line included.
    b.ss_line_count = last ? std::max(dest_ssheight - b.ss_start_line, 0) : h >> YShift;
    buffers.push_back(b);
    if (last) break;
  }
  thread_max = int(buffers.size());
  band_yshift = YShift;
  // A reduction reads 1 / scale_y times more source lines per line: its
  // pieces are shorter, down to one vertical group or chroma line, so that
  // a piece stays small next to a band.
  const int align = std::max(unit, group_lines);
  const float lines = float(kPieceLines) * std::min(scale_y > 0 ? scale_y : 1.0f, 1.0f);
  piece_lines = AlignUp(std::max(int(lines), align), align);

  const int64_t per = int64_t(VLineSize) + BlendSize + SSAlphaSize;
  if (per * thread_max > 0) {
    FBuffer_mem = static_cast<uint8_t *>(std::aligned_alloc(64, size_t(AlignUp64(per * thread_max, 64))));
    if (!FBuffer_mem) return false;
  }
  uint8_t *p = FBuffer_mem;
  for (TBufferContext &b : buffers) {
    if (VLineSize) b.VLine_Buffer = reinterpret_cast<int16_t *>(p);
    p += VLineSize;
    if (BlendSize) b.Blend_Buffer = p;
    p += BlendSize;
    if (SSAlphaSize) b.SSAlpha_Buffer = p;
    p += SSAlphaSize;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Scaling

// The line routines write whole lines of the destination layout with the
// source's pixel size and read every plane they name: pictures whose layouts
// differ, planes that are missing and rectangles outside their picture would
// make them read or write outside the planes, so they are refused.
void TResampler_Context::CheckPictures(const TZelPictureBase &Src, const TZelPictureBase &Dst) const {
  const TPixelFormatInformation &s = PixelFormatInfo(Src), &d = PixelFormatInfo(Dst);
  const bool sameLayout = s.bpp == d.bpp && s.nb_planes == d.nb_planes && s.pixel_type == d.pixel_type &&
                          s.x_chroma_shift == d.x_chroma_shift && s.y_chroma_shift == d.y_chroma_shift &&
                          s.cbits == d.cbits;
  if (!sameLayout)
    throw std::runtime_error(std::string("rescale of ") + s.name + " into " + d.name + " not implemented");
  for (int plane = 0; plane < std::min<int>(s.nb_planes, 3); ++plane)
    if (!Src.data[plane] || !Dst.data[plane])
      throw std::runtime_error("rescale of a picture without its planes");
  const TZelRect srcBounds{0, 0, Src.width, Src.height}, dstBounds{0, 0, Dst.width, Dst.height};
  auto inside = [](const TZelRect &r, const TZelRect &b) {
    return r.left >= b.left && r.top >= b.top && r.right <= b.right && r.bottom <= b.bottom;
  };
  if (!inside(source_rect, srcBounds) || !inside(dest_rect, dstBounds))
    throw std::runtime_error("rescale rectangle outside its picture");
}

void TResampler_Context::Scale(const TZelPictureBase &Src, TZelPictureBase &Dst,
                               const TThreadSlotProc &ThreadSlot) {
  if (out_of_range) throw std::runtime_error("rescale rectangle outside its picture");
  if (FEmpty) return;
  CheckPictures(Src, Dst);
  // The vertical banks hold byte offsets of the first source's lines: a
  // source of another format or line size gets banks of its own.
  const bool sameSource =
      Src.pixel_format == prepared_format && std::equal(Src.linesize, Src.linesize + 4, prepared_linesize);
  if (FInitialized && !sameSource) FInitialized = false;
  if (!FInitialized) {
    prepared_format = Src.pixel_format;
    std::copy(Src.linesize, Src.linesize + 4, prepared_linesize);
    if (no_scaling) {
      FreeResources();
      const TPixelFormatInformation &info = PixelFormatInfo(Src);
      slot = CpuLevelSlot();
      Blend = &PictureLowLevel();
      x_shift = info.x_chroma_shift;
      y_shift = info.y_chroma_shift;
      Falpha_lsb = AlphaFirst(Src.pixel_format);
      if (x_shift || y_shift) SSProc = Blend->SubsampleLine[slot];
      // Chroma samples that the rectangles touch, the one under an odd last
      // column or line included.
      ChromaRect(Src, source_rect, source_ssrect);
      ChromaRect(Dst, dest_rect, dest_ssrect);
      dest_sswidth = std::min(source_ssrect.Width(), dest_ssrect.Width());
      dest_ssheight = std::min(source_ssrect.Height(), dest_ssrect.Height());
      FInitialized = AllocateBands(0, 0, (x_shift || y_shift) ? AlignUp(dest_sswidth, 16) : 0, y_shift);
    } else {
      FInitialized = Prepare(Src, Dst);
    }
    if (!FInitialized) return;
  }
  RunBands(Src, Dst, ThreadSlot);
}

int TResampler_Context::PieceCount(int Band) const {
  return (buffers[size_t(Band)].line_count + piece_lines - 1) / piece_lines;
}

TBufferContext TResampler_Context::Piece(int Band, int Index, int Lane) const {
  const TBufferContext &band = buffers[size_t(Band)];
  TBufferContext p = buffers[size_t(Lane)];
  p.start_line = band.start_line + Index * piece_lines;
  p.line_count = std::min(piece_lines, band.start_line + band.line_count - p.start_line);
  // Pieces start on whole chroma lines; the last one takes the band's
  // remaining chroma lines (the one below an odd last line included).
  p.ss_start_line = p.start_line >> band_yshift;
  p.ss_line_count = Index + 1 == PieceCount(Band) ? band.ss_start_line + band.ss_line_count - p.ss_start_line
                                                  : piece_lines >> band_yshift;
  return p;
}

void TResampler_Context::RunBands(const TZelPictureBase &Src, TZelPictureBase &Dst,
                                  const TThreadSlotProc &ThreadSlot) {
  const int n = thread_max;
  if (n == 1) {
    (this->*scaler_proc)(Src, Dst, buffers[0]);
    if (ThreadSlot) ThreadSlot(0, 1, buffers[0].start_line, buffers[0].line_count);
    return;
  }
  // Per band: the next piece to claim and the pieces finished, on lines of
  // their own so that the workers' counting does not share cache lines.
  struct alignas(64) TBandState {
    std::atomic<int> next{0};
    std::atomic<int> done{0};
  };
  std::unique_ptr<TBandState[]> state(new TBandState[size_t(n)]);
  auto lane = [&](int index, int count) {
    for (int k = 0; k < count; ++k) {
      const int band = (index + k) % count;
      const int pieces = PieceCount(band);
      for (int i = state[size_t(band)].next.fetch_add(1); i < pieces;
           i = state[size_t(band)].next.fetch_add(1)) {
        (this->*scaler_proc)(Src, Dst, Piece(band, i, index));
        // Whoever finishes a band's last piece reports the band.
        if (state[size_t(band)].done.fetch_add(1) + 1 == pieces && ThreadSlot)
          ThreadSlot(band, count, buffers[size_t(band)].start_line, buffers[size_t(band)].line_count);
      }
    }
  };
  if (mp_object && mp_object->Process(lane, n)) return;
  for (int i = 0; i < n; ++i) lane(i, n);
}

void TResampler_Context::ScaleLine(const TZelPictureBase &Src, int Plane, int Line, int SrcLeft, int SrcWidth,
                                   int DstWidth, const TFilterBank &BankH, const TFilterBank &BankW,
                                   THLineProc H, TVLineProc V, const TBufferContext &B, uint8_t *Target,
                                   int ClipL, int ClipH) const {
  H(Src.data[Plane] + SrcLeft, B.VLine_Buffer, SrcWidth, &BankH.filters[Line]);
  V(B.VLine_Buffer, Target, DstWidth, BankW.filters, ClipL, ClipH);
}

template <class TFinish>
void TResampler_Context::ScalePackedBand(const TZelPictureBase &Src, const TBufferContext &B, int Bytes,
                                         TFinish &&Finish) const {
  const int rowBytes = Bytes * source_width;
  const uint8_t *src = Src.data[0] + Bytes * source_rect.left;
  const int end = B.start_line + B.line_count;
  auto mid = [&](int i) {
    return reinterpret_cast<int16_t *>(reinterpret_cast<uint8_t *>(B.VLine_Buffer) + i * mid_stride);
  };
  for (int k0 = B.start_line; k0 < end; k0 += group_lines) {
    const int n = std::min(group_lines, end - k0);
    for (int x0 = 0; x0 < rowBytes; x0 += strip_bytes) {
      const int w = std::min(strip_bytes, rowBytes - x0);
      for (int i = 0; i < n; ++i) HByteProc(src + x0, mid(i) + x0, w, &Bank_Hy.filters[k0 + i]);
    }
    for (int i = 0; i < n; ++i) Finish(k0 + i, mid(i));
  }
}

void TResampler_Context::ScaleBand32(const TZelPictureBase &Src, TZelPictureBase &Dst,
                                     const TBufferContext &B) {
  const int M = Src.main_alpha;
  const EBlendingMode mode = Src.blend_mode;
  if ((mode != BM_ALPHAIGNORE && mode != BM_ALPHAMASTER && mode != BM_ALPHAOVER) ||
      (mode == BM_ALPHAOVER && M == 0))
    return;
  const bool straight = mode == BM_ALPHAIGNORE || (mode == BM_ALPHAMASTER && M == 255);
  const uint32_t n = uint32_t(dest_width);
  ScalePackedBand(Src, B, 4, [&](int k, const int16_t *mid) {
    uint8_t *target = Dst.data[0] + int64_t(dest_rect.top + k) * Dst.linesize[0] + 4 * dest_rect.left;
    VProc(mid, straight ? target : B.Blend_Buffer, dest_width, Bank_Wy.filters, 0, 255);
    if (straight) return;
    if (mode == BM_ALPHAMASTER)
      Blend->BlendLineConst[slot](B.Blend_Buffer, target, n, M);
    else if (M == 255)
      (Falpha_lsb ? Blend->BlendLineRGBA : Blend->BlendLineARGB)[slot](B.Blend_Buffer, target, n);
    else
      (Falpha_lsb ? Blend->BlendLineRGBAMaster : Blend->BlendLineARGBMaster)[slot](B.Blend_Buffer, target, n,
                                                                                   M);
  });
}

void TResampler_Context::ScaleBandBytes(const TZelPictureBase &Src, TZelPictureBase &Dst,
                                        const TBufferContext &B) {
  const int M = Src.main_alpha;
  const EBlendingMode mode = Src.blend_mode;
  if (mode != BM_ALPHAIGNORE && mode != BM_ALPHAMASTER && mode != BM_ALPHAOVER) return;
  const bool straight = mode == BM_ALPHAIGNORE || M == 255;
  const int bytes = packed_bytes;
  ScalePackedBand(Src, B, bytes, [&](int k, const int16_t *mid) {
    uint8_t *target = Dst.data[0] + int64_t(dest_rect.top + k) * Dst.linesize[0] + bytes * dest_rect.left;
    VProc(mid, straight ? target : B.Blend_Buffer, dest_width, Bank_Wy.filters, 0, 255);
    if (!straight) Blend->BlendBytesConst[slot](B.Blend_Buffer, target, uint32_t(bytes * dest_width), M);
  });
}

void TResampler_Context::ScaleAlphaBand(const TZelPictureBase &Src, const TBufferContext &B) const {
  // Columns up to the next chroma sample repeat the last one, so that the
  // alpha subsampling of an odd right edge averages real alpha.
  const int padded = std::min(AlignUp(dest_width, 1 << x_shift), Sca_LineSize);
  for (int k = B.start_line; k < B.start_line + B.line_count; ++k) {
    uint8_t *line = Sca_Plane + int64_t(k) * Sca_LineSize;
    ScaleLine(Src, 3, k, source_rect.left, source_width, dest_width, Bank_Hy, Bank_Wy, HProc, VProc, B, line,
              0, 255);
    std::fill(line + dest_width, line + padded, line[dest_width - 1]);
  }
}

void TResampler_Context::SubsampledAlpha(const uint8_t *Alpha, int AlphaStride, int AlphaLine, int AlphaLines,
                                         int Count, const TBufferContext &B, const uint8_t *&Mask) const {
  if (!B.SSAlpha_Buffer) {
    Mask = Alpha;
    return;
  }
  // A chroma line below an odd last line has fewer alpha lines than its box:
  // it averages its first line only rather than read past the plane.
  const int stride = AlphaLine + (1 << y_shift) <= AlphaLines ? AlphaStride : 0;
  SSProc(Alpha, B.SSAlpha_Buffer, uint32_t(Count), stride, x_shift, y_shift);
  Mask = B.SSAlpha_Buffer;
}

void TResampler_Context::ScalePlanarBand(const TZelPictureBase &Src, TZelPictureBase &Dst,
                                         const TBufferContext &B) {
  const int M = Src.main_alpha;
  EBlendingMode mode = Src.blend_mode;
  const bool srcAlpha = PictureHasAlpha(Src);
  const bool bothAlpha = srcAlpha && PictureHasAlpha(Dst);
  if (mode == BM_ALPHAMASTER && M > 254) mode = BM_ALPHAIGNORE;
  if (mode == BM_ALPHAOVER && !srcAlpha) mode = M < 255 ? BM_ALPHAMASTER : BM_ALPHAIGNORE;
  if (mode != BM_ALPHAIGNORE && mode != BM_ALPHAMASTER && mode != BM_ALPHAOVER) return;
  const bool limited = PixelFormatInfo(Dst).color_space == CS_YUV;
  const bool straight = mode == BM_ALPHAIGNORE;
  if (mode == BM_ALPHAOVER) ScaleAlphaBand(Src, B);

  // One line of a plane into `target`, blended by the mode through `mask`.
  auto line = [&](int plane, int index, int srcLeft, int srcW, int dstW, const TFilterBank &bh,
                  const TFilterBank &bw, uint8_t *target, int lo, int hi, const uint8_t *mask) {
    ScaleLine(Src, plane, index, srcLeft, srcW, dstW, bh, bw, HProc, VProc, B,
              straight ? target : B.Blend_Buffer, lo, hi);
    if (mode == BM_ALPHAMASTER)
      Blend->BlendBytesConst[slot](B.Blend_Buffer, target, uint32_t(dstW), M);
    else if (mode == BM_ALPHAOVER)
      Blend->MaskMergeLineMaster[slot](B.Blend_Buffer, target, uint32_t(dstW), mask, M);
  };
  for (int k = B.start_line; k < B.start_line + B.line_count; ++k) {
    const uint8_t *mask = Sca_Plane ? Sca_Plane + int64_t(k) * Sca_LineSize : nullptr;
    uint8_t *luma = Dst.data[0] + int64_t(dest_rect.top + k) * Dst.linesize[0] + dest_rect.left;
    line(0, k, source_rect.left, source_width, dest_width, Bank_Hy, Bank_Wy, luma, limited ? 16 : 0,
         limited ? 235 : 255, mask);
    if (bothAlpha) {
      uint8_t *alpha = Dst.data[3] + int64_t(dest_rect.top + k) * Dst.linesize[3] + dest_rect.left;
      line(3, k, source_rect.left, source_width, dest_width, Bank_Hy, Bank_Wy, alpha, 0, 255, mask);
    }
  }
  for (int c = B.ss_start_line; c < B.ss_start_line + B.ss_line_count; ++c) {
    const uint8_t *mask = nullptr;
    if (mode == BM_ALPHAOVER)
      SubsampledAlpha(Sca_Plane + (int64_t(c) << y_shift) * Sca_LineSize, Sca_LineSize, c << y_shift,
                      dest_height, dest_sswidth, B, mask);
    for (int plane : {1, 2}) {
      uint8_t *target =
          Dst.data[plane] + int64_t(dest_ssrect.top + c) * Dst.linesize[plane] + dest_ssrect.left;
      line(plane, c, source_ssrect.left, source_sswidth, dest_sswidth, plane == 1 ? Bank_Hu : Bank_Hv,
           plane == 1 ? Bank_Wu : Bank_Wv, target, limited ? 16 : 0, limited ? 239 : 255, mask);
    }
  }
}

void TResampler_Context::CopyBand(const TZelPictureBase &Src, TZelPictureBase &Dst, const TBufferContext &B) {
  const TPixelFormatInformation &info = PixelFormatInfo(Src);
  const int M = Src.main_alpha;
  EBlendingMode mode = Src.blend_mode;
  const uint32_t n = uint32_t(dest_width);
  if (info.pixel_type == PT_PACKED) {
    const int bytes = info.bpp / 8;
    // 24-bit and 8-bit grey pixels carry no alpha: alpha-over weighs by the
    // master alpha alone, as when scaling.
    const bool byteWise = bytes == 3 || Src.pixel_format == PFMT_GRAY8;
    if (byteWise && mode == BM_ALPHAOVER) mode = BM_ALPHAMASTER;
    // Blends are defined for 32-bit pixels (and, byte-wise with one alpha,
    // for 24-bit and grey ones); other packed layouts are only ever copied.
    const bool copy = mode == BM_ALPHAIGNORE || (mode == BM_ALPHAMASTER && M == 255);
    if (!copy && mode != BM_ALPHAMASTER && mode != BM_ALPHAOVER) return;
    if (!copy && !(bytes == 4 || (byteWise && mode == BM_ALPHAMASTER))) return;
    if (mode == BM_ALPHAOVER && M == 0) return;
    for (int k = B.start_line; k < B.start_line + B.line_count; ++k) {
      uint8_t *d = Dst.data[0] + int64_t(dest_rect.top + k) * Dst.linesize[0] + bytes * dest_rect.left;
      const uint8_t *s =
          Src.data[0] + int64_t(source_rect.top + k) * Src.linesize[0] + bytes * source_rect.left;
      if (copy)
        std::memcpy(d, s, size_t(bytes) * n);
      else if (mode == BM_ALPHAMASTER && byteWise)
        Blend->BlendBytesConst[slot](s, d, uint32_t(bytes) * n, M);
      else if (mode == BM_ALPHAMASTER)
        Blend->BlendLineConst[slot](s, d, n, M);
      else if (M == 255)
        (Falpha_lsb ? Blend->BlendLineRGBA : Blend->BlendLineARGB)[slot](s, d, n);
      else
        (Falpha_lsb ? Blend->BlendLineRGBAMaster : Blend->BlendLineARGBMaster)[slot](s, d, n, M);
    }
    return;
  }
  if (info.pixel_type != PT_PLANAR || info.nb_planes != 3) return;
  const bool srcAlpha = PictureHasAlpha(Src);
  const bool bothAlpha = srcAlpha && PictureHasAlpha(Dst);
  enum { kCopy, kConst, kMask } how = kCopy;
  if (mode == BM_ALPHAMASTER || mode == BM_ALPHAOVER) {
    if (M == 0) return;
    how = (mode == BM_ALPHAOVER && srcAlpha) ? kMask : (M == 255 ? kCopy : kConst);
  }
  auto put = [&](const uint8_t *s, uint8_t *d, uint32_t count, const uint8_t *mask) {
    if (how == kCopy)
      std::memcpy(d, s, count);
    else if (how == kConst)
      Blend->BlendBytesConst[slot](s, d, count, M);
    else if (M < 255)
      Blend->MaskMergeLineMaster[slot](s, d, count, mask, M);
    else
      Blend->MaskMergeLine[slot](s, d, count, mask);
  };
  for (int k = B.start_line; k < B.start_line + B.line_count; ++k) {
    const uint8_t *alpha =
        srcAlpha ? PicturePixelPtr(Src, 3, source_rect.left, source_rect.top + k) : nullptr;
    put(PicturePixelPtr(Src, 0, source_rect.left, source_rect.top + k),
        PicturePixelPtr(Dst, 0, dest_rect.left, dest_rect.top + k), n, alpha);
    if (bothAlpha) put(alpha, PicturePixelPtr(Dst, 3, dest_rect.left, dest_rect.top + k), n, alpha);
  }
  for (int c = B.ss_start_line; c < B.ss_start_line + B.ss_line_count; ++c) {
    const uint8_t *mask = nullptr;
    if (how == kMask) {
      const int line = (source_ssrect.top + c) << y_shift;
      const int left = source_ssrect.left << x_shift;
      const uint8_t *alpha = PicturePixelPtr(Src, 3, left, line);
      // The boxes wholly left of the rectangle's right edge are read in
      // place; the box of an odd last column repeats that column, as the
      // scaled path pads its alpha, rather than read past the row.
      const int whole = std::clamp((source_rect.right - left) >> x_shift, 0, dest_sswidth);
      SubsampledAlpha(alpha, Src.linesize[3], line, Src.height, whole, B, mask);
      const int boxW = 1 << x_shift, boxH = 1 << y_shift;
      const int lines = std::min(boxH, std::max(Src.height - line, 1));
      for (int t = whole; t < dest_sswidth && B.SSAlpha_Buffer; ++t) {
        const int columns = std::max(source_rect.right - (left + (t << x_shift)), 1);
        uint8_t box[4 * 4];
        for (int r = 0; r < boxH; ++r) {
          const uint8_t *from = alpha + ptrdiff_t(std::min(r, lines - 1)) * Src.linesize[3] + (t << x_shift);
          for (int i = 0; i < boxW; ++i) box[r * 4 + i] = from[std::min(i, columns - 1)];
        }
        SSProc(box, B.SSAlpha_Buffer + t, 1, 4, x_shift, y_shift);
      }
    }
    for (int plane : {1, 2}) {
      uint8_t *d = Dst.data[plane] + int64_t(dest_ssrect.top + c) * Dst.linesize[plane] + dest_ssrect.left;
      const uint8_t *s =
          Src.data[plane] + int64_t(source_ssrect.top + c) * Src.linesize[plane] + source_ssrect.left;
      put(s, d, uint32_t(dest_sswidth), mask);
    }
  }
}
