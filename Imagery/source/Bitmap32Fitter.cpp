#include "Bitmap32Fitter.h"

#include "U_ZelMP.h"
#include "U_ZelPictureBase.h"

namespace {

// Line size of the 8-bit planes: whole cache lines.
int PlaneStride(int width) {
  return (width + 63) & ~63;
}

// The drawing modes whose 32-bit scaling writes the scaled pixels as they
// are, without blending them over the destination.
bool Straight(const TBitmap32 &b) {
  return b.DrawMode == dmOpaque || (b.DrawMode == dmTransparent && b.MasterAlpha == 255);
}

}  // namespace

bool Bitmap32GreyPlane(const TBitmap32 &src, uint8_t *plane, ptrdiff_t stride) {
  const int w = src.Width();
  for (int y = 0; y < src.Height(); ++y) {
    const TColor32 *s = src.ScanLine(y);
    uint8_t *g = plane + y * stride;
    // A whole line at a time, without leaving early, so that the loop is one
    // of vector operations.
    uint32_t differ = 0;
    for (int x = 0; x < w; ++x) {
      const uint32_t p = s[x];
      differ |= p ^ (0xFF000000u | (p & 255u) * 0x010101u);
      g[x] = uint8_t(p);
    }
    if (differ) return false;
  }
  return true;
}

TBitmap32Fitter::TBitmap32Fitter(int threadCount) : FThreads(threadCount < 1 ? 1 : threadCount) {}

TBitmap32Fitter::~TBitmap32Fitter() = default;

void TBitmap32Fitter::Clear() {
  FColour.reset();
  FGrey.reset();
  FColourKey = FGreyKey = TKey{};
  std::vector<uint8_t>().swap(FSrcPlane);
  std::vector<uint8_t>().swap(FDstPlane);
}

bool TBitmap32Fitter::Fit(const TBitmap32 &src, TBitmap32 &dst, EScaler row, const uint8_t *grey,
                          ptrdiff_t greyStride) {
  FLastGrey = false;
  if (src.Empty() || dst.Empty()) return false;
  // The one-plane path: own kernels only (a library scales by its own
  // rules), a real change of size (equal sizes are a copy), and a straight
  // write.
  const bool sameSize = src.Width() == dst.Width() && src.Height() == dst.Height();
  if (row >= 0 && row < SCALER_COUNT && ScalerTable[row].provider == SCALER_PROVIDER_ZEL && !sameSize &&
      Straight(src) && FitGrey(src, dst, row, grey, greyStride)) {
    FLastGrey = true;
    return true;
  }
  TZelPictureBase s, d;
  Bitmap32ToPicture(src, s);
  Bitmap32ToPicture(dst, d);
  const TKey key{src.Width(), src.Height(), int(src.Stride()), dst.Width(), dst.Height(), int(dst.Stride()),
                 row, int(src.DrawMode), src.MasterAlpha};
  if (!FColour || !(key == FColourKey)) {
    FColour.reset();
    FColour = std::make_unique<TZelScaler>(s, d, row, FThreads, GlobalMP());
    FColourKey = key;
  }
  const TZelPlaneSet sp = PlanesOf(s), dp = PlanesOf(d);
  return FColour->scale(&sp, &dp);
}

bool TBitmap32Fitter::FitGrey(const TBitmap32 &src, TBitmap32 &dst, EScaler row, const uint8_t *grey,
                              ptrdiff_t greyStride) {
  const int sw = src.Width(), sh = src.Height(), dw = dst.Width(), dh = dst.Height();
  if (!grey) {
    const int stride = PlaneStride(sw);
    FSrcPlane.resize(size_t(stride) * size_t(sh));
    if (!Bitmap32GreyPlane(src, FSrcPlane.data(), stride)) return false;
    grey = FSrcPlane.data();
    greyStride = stride;
  }
  const int dstStride = PlaneStride(dw);
  FDstPlane.resize(size_t(dstStride) * size_t(dh));
  const TKey key{sw, sh, int(greyStride), dw, dh, dstStride, row, 0, 0};
  if (!FGrey || !(key == FGreyKey)) {
    FGrey.reset();
    FGrey = std::make_unique<TZelScaler>(sw, sh, PFMT_GRAY8, dw, dh, PFMT_GRAY8, row, FThreads, GlobalMP());
    FGreyKey = key;
  }
  TZelPlaneSet sp, dp;
  sp.data[0] = const_cast<uint8_t *>(grey);  // only read
  sp.linesize[0] = int(greyStride);
  dp.data[0] = FDstPlane.data();
  dp.linesize[0] = dstStride;
  if (!FGrey->scale(&sp, &dp)) return false;
  for (int y = 0; y < dh; ++y) {
    const uint8_t *g = FDstPlane.data() + size_t(y) * size_t(dstStride);
    TColor32 *d = dst.ScanLine(y);
    for (int x = 0; x < dw; ++x) d[x] = 0xFF000000u | uint32_t(g[x]) * 0x010101u;
  }
  return true;
}
