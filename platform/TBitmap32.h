#pragma once
// The 32-bit bitmap every loader delivers and every view, filter and
// thumbnail works on: BGRA bytes in memory (0xAARRGGBB as a little-endian
// 32-bit word), each row starting on a 64-byte boundary so SIMD routines can
// read whole cache lines. Plain C++ so the imaging code can use it without Qt;
// Bitmap32Image.h gives a zero-copy QImage over it for drawing.
//
// Thread contract: not synchronised. A bitmap handed to another thread is
// handed over whole (or as shared_ptr<const TBitmap32>, never written again).

#include <cstddef>
#include <cstdint>
#include <memory>

using TColor32 = uint32_t;

// How a bitmap combines when drawn onto another.
enum TDrawMode { dmOpaque, dmBlend, dmCustom, dmTransparent };

class TBitmap32 {
 public:
  static constexpr size_t kRowAlignment = 64;
  // Largest bitmap accepted: 2^30 pixels (4 GiB of pixels), and each side at
  // most 2^20. Bigger requests fail instead of overflowing.
  static constexpr int64_t kMaxPixels = int64_t(1) << 30;
  static constexpr int kMaxSide = 1 << 20;

  TBitmap32() = default;
  TBitmap32(int width, int height);  // an empty bitmap when the size is refused
  TBitmap32(const TBitmap32 &other);
  TBitmap32 &operator=(const TBitmap32 &other);
  TBitmap32(TBitmap32 &&other) noexcept;
  TBitmap32 &operator=(TBitmap32 &&other) noexcept;
  ~TBitmap32() = default;

  // Discards the pixels and allocates width x height zeroed pixels. Negative
  // or too large sizes leave the bitmap empty and answer false; 0 x N and
  // N x 0 make an empty bitmap and answer true.
  bool SetSize(int width, int height);
  // Same, but the pixels are left as they come (a kept buffer keeps its
  // old pixels, a buffer of the same size is not touched), for a caller that
  // writes every pixel next. The bytes past each row's last pixel are zero.
  bool SetSizeForOverwrite(int width, int height);
  // Changes the size keeping the overlapping top-left pixels; new pixels are
  // filled with `fill`.
  bool Resize(int width, int height, TColor32 fill = 0);
  void Delete() { SetSize(0, 0); }
  // Copies size, pixels, MasterAlpha and DrawMode.
  void Assign(const TBitmap32 &other);
  void Clear(TColor32 color = 0);

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  bool Empty() const { return FWidth == 0 || FHeight == 0; }
  // Bytes from one row to the next.
  ptrdiff_t Stride() const { return FStride; }
  size_t ByteSize() const { return size_t(FStride) * size_t(FHeight); }

  TColor32 *Bits() { return reinterpret_cast<TColor32 *>(FData.get()); }
  const TColor32 *Bits() const { return reinterpret_cast<const TColor32 *>(FData.get()); }
  TColor32 *ScanLine(int y) { return reinterpret_cast<TColor32 *>(FData.get() + y * FStride); }
  const TColor32 *ScanLine(int y) const {
    return reinterpret_cast<const TColor32 *>(FData.get() + y * FStride);
  }
  TColor32 Pixel(int x, int y) const { return ScanLine(y)[x]; }
  void SetPixel(int x, int y, TColor32 c) { ScanLine(y)[x] = c; }

  uint8_t MasterAlpha = 255;
  TDrawMode DrawMode = dmOpaque;

 private:
  struct FreeDeleter {
    void operator()(uint8_t *p) const;
  };
  static std::unique_ptr<uint8_t[], FreeDeleter> Allocate(int width, int height, ptrdiff_t &stride, bool clear);
  bool Size(int width, int height, bool clear);

  std::unique_ptr<uint8_t[], FreeDeleter> FData;
  int FWidth = 0;
  int FHeight = 0;
  ptrdiff_t FStride = 0;
};

inline constexpr TColor32 Color32(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  return (TColor32(a) << 24) | (TColor32(r) << 16) | (TColor32(g) << 8) | TColor32(b);
}
