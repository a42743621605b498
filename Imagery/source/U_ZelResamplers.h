#pragma once
// The interpolation kernels and the resampler context that scales one picture
// rectangle into another with them.

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "U_ZelMP.h"
#include "U_ZelPictureBase.h"
#include "U_ZelPictureLowLevel.h"
#include "U_ZelResampleBase.h"
#include "U_ZelResamplersLowLevel.h"

class TZelBoxKernel : public TZelKernelBase {
 public:
  float GetWidth() const override { return 1; }
  std::string GetName() const override { return "Box"; }
  float Filter(float Value) const override;
  const char *ClassName() const override { return "TZelBoxKernel"; }
};

class TZelFastBoxKernel : public TZelBoxKernel {
 public:
  TZelFastBoxKernel() { FWidth_Clip = 1; }
  std::string GetName() const override { return "Point"; }
  const char *ClassName() const override { return "TZelFastBoxKernel"; }
};

class TZelLinearKernel : public TZelKernelBase {
 public:
  float GetWidth() const override { return 1; }
  std::string GetName() const override { return "Bilinear"; }
  float Filter(float Value) const override;
  const char *ClassName() const override { return "TZelLinearKernel"; }
};

class TZelFastLinearKernel : public TZelLinearKernel {
 public:
  TZelFastLinearKernel() { FWidth_Clip = 2; }
  std::string GetName() const override { return "Fast bilinear"; }
  const char *ClassName() const override { return "TZelFastLinearKernel"; }
};

class TZelCosineKernel : public TZelKernelBase {
 public:
  float GetWidth() const override { return 1; }
  std::string GetName() const override { return "Cosine"; }
  float Filter(float Value) const override;
  const char *ClassName() const override { return "TZelCosineKernel"; }
};

class TZelSplineKernel : public TZelKernelBase {
 public:
  bool GetRange_Check() const override { return true; }
  float GetWidth() const override { return 2; }
  std::string GetName() const override { return "B Spline"; }
  float Filter(float Value) const override;
  const char *ClassName() const override { return "TZelSplineKernel"; }
};

class TZelMitchellKernel : public TZelKernelBase {
 public:
  bool GetRange_Check() const override { return true; }
  float GetWidth() const override { return 2; }
  std::string GetName() const override { return "Mitchell"; }
  float Filter(float Value) const override;
  const char *ClassName() const override { return "TZelMitchellKernel"; }
};

class TZelCubicKernel : public TZelKernelBase {
 public:
  bool GetRange_Check() const override { return true; }
  float GetWidth() const override { return 2; }
  std::string GetName() const override;
  float Filter(float Value) const override;
  const char *ClassName() const override { return "TZelCubicKernel"; }
  float Coeff() const { return FCoeff; }
  void SetCoeff(float Value) { FCoeff = Value; }
  int ParameterCount() const override { return 1; }
  const char *ParameterName(int) const override { return "Coeff"; }
  float GetParameter(int) const override { return FCoeff; }
  void SetParameter(int, float Value) override { SetCoeff(Value); }

 private:
  float FCoeff = -0.5f;
};

class TZelHermiteKernel : public TZelKernelBase {
 public:
  bool GetRange_Check() const override { return true; }
  float GetWidth() const override { return 2; }
  std::string GetName() const override;
  float Filter(float Value) const override;
  const char *ClassName() const override { return "TZelHermiteKernel"; }
  float Bias() const { return FBias; }
  float Tension() const { return FTension; }
  void SetBias(float Value) { FBias = Value; }
  void SetTension(float Value) { FTension = Value; }
  int ParameterCount() const override { return 2; }
  const char *ParameterName(int i) const override { return i == 0 ? "Bias" : "Tension"; }
  float GetParameter(int i) const override { return i == 0 ? FBias : FTension; }
  void SetParameter(int i, float Value) override { i == 0 ? SetBias(Value) : SetTension(Value); }

 private:
  float FBias = 0;
  float FTension = 0;
};

// Sinc times a window, cut off at Width (at most 4).
class TZelWindowedSincKernel : public TZelKernelBase {
 public:
  bool GetRange_Check() const override { return true; }
  float GetWidth() const override { return FWidth; }
  float Filter(float Value) const override;
  virtual float Window(float Value) const = 0;
  void SetWidth(float Value) { FWidth = Value < 4 ? Value : 4; }
  int ParameterCount() const override { return 1; }
  const char *ParameterName(int) const override { return "Width"; }
  float GetParameter(int) const override { return FWidth; }
  void SetParameter(int, float Value) override { SetWidth(Value); }

 protected:
  float FWidth = 3;
};

class TZelLanczosKernel : public TZelWindowedSincKernel {
 public:
  std::string GetName() const override { return "Lanczos"; }
  float Window(float Value) const override;
  const char *ClassName() const override { return "TZelLanczosKernel"; }
};

class TZelGaussianKernel : public TZelWindowedSincKernel {
 public:
  std::string GetName() const override { return "Gaussian"; }
  float Window(float Value) const override;
  const char *ClassName() const override { return "TZelGaussianKernel"; }
  float Sigma() const { return FSigma; }
  void SetSigma(float Value) { FSigma = Value; }
  int ParameterCount() const override { return 2; }
  const char *ParameterName(int i) const override { return i == 0 ? "Sigma" : "Width"; }
  float GetParameter(int i) const override { return i == 0 ? FSigma : FWidth; }
  void SetParameter(int i, float Value) override { i == 0 ? SetSigma(Value) : SetWidth(Value); }

 private:
  float FSigma = 1.33f;
};

class TZelBlackmanKernel : public TZelWindowedSincKernel {
 public:
  std::string GetName() const override { return "Blackman"; }
  float Window(float Value) const override;
  const char *ClassName() const override { return "TZelBlackmanKernel"; }
};

class TZelHannKernel : public TZelWindowedSincKernel {
 public:
  std::string GetName() const override { return "Hann"; }
  float Window(float Value) const override;
  const char *ClassName() const override { return "TZelHannKernel"; }
};

class TZelHammingKernel : public TZelWindowedSincKernel {
 public:
  std::string GetName() const override { return "Hamming"; }
  float Window(float Value) const override;
  const char *ClassName() const override { return "TZelHammingKernel"; }
};

// sin(pi x) k / sinh(pi k x); no cut-off of its own (the bank window cuts it).
class TZELSinshKernel : public TZelKernelBase {
 public:
  bool GetRange_Check() const override { return true; }
  float GetWidth() const override { return FWidth; }
  std::string GetName() const override { return "Sinh"; }
  float Filter(float Value) const override;
  const char *ClassName() const override { return "TZELSinshKernel"; }
  void SetWidth(float Value) { FWidth = Value; }
  void SetCoeff(float Value) { FCoeff = Value; }
  float Coeff() const { return FCoeff; }
  int ParameterCount() const override { return 2; }
  const char *ParameterName(int i) const override { return i == 0 ? "Coeff" : "Width"; }
  float GetParameter(int i) const override { return i == 0 ? FCoeff : GetWidth(); }
  void SetParameter(int i, float Value) override { i == 0 ? SetCoeff(Value) : SetWidth(Value); }

 private:
  float FWidth = 3;
  float FCoeff = 0.5f;
};

// The kernel classes by index (the own-kernel rows of the scaler front).
using TZelKernelFactory = std::unique_ptr<TZelKernelBase> (*)();
constexpr int kKernelClassCount = 15;
extern const std::array<TZelKernelFactory, kKernelClassCount> KernelClasses;
// A new kernel of class Index, or nullptr when Index is out of range.
std::unique_ptr<TZelKernelBase> CreateKernel(int Index);

// ---------------------------------------------------------------------------
// Resampler context: resizes a rectangle of one picture into a rectangle of
// another picture of the same pixel format, separably (a vertical pass into
// a 16-bit line, then a horizontal pass into the destination line), and
// blends by the source's blending mode and master alpha. Equal sizes copy or
// blend. Serves planar 8-bit YUV (with an optional alpha plane), 32-bit
// pixels, 24-bit RGB and 8-bit grey.
//
// Thread contract: Scale is called by one thread at a time per context. Its
// bands run concurrently on the worker pool; each band writes only its own
// destination lines with its own buffers and reads the shared, immutable
// banks. Kernels given to the context stay the caller's and must outlive it.

// Called after every band, on the thread that ran it.
using TThreadSlotProc = std::function<void(int Index, int Count, int StartLine, int LineCount)>;

struct TBufferContext {
  int start_line = 0;  // destination lines of the band, from the rectangle's top
  int line_count = 0;
  int ss_start_line = 0;  // the same in chroma lines
  int ss_line_count = 0;
  int16_t *VLine_Buffer = nullptr;
  uint8_t *Blend_Buffer = nullptr;
  uint8_t *SSAlpha_Buffer = nullptr;
};

// Clips SrcClip and DstClip against their rectangles and each other through
// the scales of the full rectangles; false when either comes out empty.
bool ClipScaleRects(const TZelRect &SrcRect, const TZelRect &DstRect, TZelRect &SrcClip, TZelRect &DstClip,
                    float &ScaleX, float &ScaleY);
bool SizesDiffer(const TZelRect &A, const TZelRect &B);

class TResampler_Context {
 public:
  using TPool = std::shared_ptr<IZelMP>;
  // A fast bilinear kernel of its own for every plane (made only when scaling).
  TResampler_Context(const TZelRect &Src_Rect, const TZelRect &Dst_Rect, int thread_count,
                     TPool thread_object);
  TResampler_Context(const TZelRect &Src_Rect, const TZelRect &Dst_Rect, TZelKernelBase *Kernel,
                     int thread_count, TPool thread_object);
  // L_Kernel for luma, alpha and packed pixels, C_Kernel for chroma.
  TResampler_Context(const TZelRect &Src_Rect, const TZelRect &Dst_Rect, TZelKernelBase *L_Kernel,
                     TZelKernelBase *C_Kernel, int thread_count, TPool thread_object);
  // The same with clip rectangles inside the source and destination.
  TResampler_Context(const TZelRect &Src_Rect, const TZelRect &Src_Clip, const TZelRect &Dst_Rect,
                     const TZelRect &Dst_Clip, int thread_count, TPool thread_object);
  TResampler_Context(const TZelRect &Src_Rect, const TZelRect &Src_Clip, const TZelRect &Dst_Rect,
                     const TZelRect &Dst_Clip, TZelKernelBase *Kernel, int thread_count, TPool thread_object);
  TResampler_Context(const TZelRect &Src_Rect, const TZelRect &Src_Clip, const TZelRect &Dst_Rect,
                     const TZelRect &Dst_Clip, TZelKernelBase *L_Kernel, TZelKernelBase *C_Kernel,
                     int thread_count, TPool thread_object);
  ~TResampler_Context();
  TResampler_Context(const TResampler_Context &) = delete;
  TResampler_Context &operator=(const TResampler_Context &) = delete;

  // Resizes source_rect of Src into dest_rect of Dst. Banks and buffers are
  // made by the first call and kept while later sources have the same format
  // and line sizes (the plane pointers may change). Throws
  // std::runtime_error "rescale of <format> not implemented" for a format the
  // resampler cannot scale, and refuses (std::runtime_error) pictures of
  // different layouts, missing planes and rectangles outside their pictures.
  void Scale(const TZelPictureBase &Src, TZelPictureBase &Dst, const TThreadSlotProc &ThreadSlot = {});

  // Also true for rectangles beyond kMaxRectCoordinate, which Scale refuses.
  bool Empty() const { return FEmpty; }
  bool Initialized() const { return FInitialized; }
  int ThreadMax() const { return thread_max; }
  const std::vector<TBufferContext> &Buffers() const { return buffers; }
  const TZelRect &SourceRect() const { return source_rect; }
  const TZelRect &DestRect() const { return dest_rect; }
  // The horizontal pass in use (for tests: which form a layout took).
  TVLineProc HorizontalPass() const { return VProc; }

 private:
  // A band procedure scales the lines B names, with B's buffers.
  using TScaleProc = void (TResampler_Context::*)(const TZelPictureBase &, TZelPictureBase &,
                                                  const TBufferContext &B);

  void Construct(TZelKernelBase *L_Kernel, TZelKernelBase *C_Kernel, int thread_count, TPool thread_object);
  void SetRects(const TZelRect &Src_Rect, const TZelRect &Dst_Rect);
  void SetClippedRects(const TZelRect &Src_Rect, const TZelRect &Src_Clip, const TZelRect &Dst_Rect,
                       const TZelRect &Dst_Clip);
  void SetScales();
  bool Prepare(const TZelPictureBase &Src, const TZelPictureBase &Dst);
  bool AllocateBands(int VLineSize, int BlendSize, int SSAlphaSize, int YShift);
  void ScalePlanarBand(const TZelPictureBase &Src, TZelPictureBase &Dst, const TBufferContext &B);
  void ScaleBand32(const TZelPictureBase &Src, TZelPictureBase &Dst, const TBufferContext &B);
  // 24-bit pixels and 8-bit grey: packed_bytes per pixel, no alpha of their own.
  void ScaleBandBytes(const TZelPictureBase &Src, TZelPictureBase &Dst, const TBufferContext &B);
  void CopyBand(const TZelPictureBase &Src, TZelPictureBase &Dst, const TBufferContext &B);
  // One scaled line of a plane into Target.
  void ScaleLine(const TZelPictureBase &Src, int Plane, int Line, int SrcLeft, int SrcWidth, int DstWidth,
                 const TFilterBank &BankH, const TFilterBank &BankW, THLineProc H, TVLineProc V,
                 const TBufferContext &B, uint8_t *Target, int ClipL, int ClipH) const;
  // Packed layouts: the vertical passes of the band's lines in groups, then
  // Finish(line, intermediate line) for each line.
  template <class TFinish>
  void ScalePackedBand(const TZelPictureBase &Src, const TBufferContext &B, int Bytes,
                       TFinish &&Finish) const;
  // Piece Index of band Band: its lines, with the buffers of band Lane.
  TBufferContext Piece(int Band, int Index, int Lane) const;
  int PieceCount(int Band) const;
  // Runs the bands on the pool (or this thread), each worker taking the
  // pieces of its own band first and then those of bands not yet done.
  void RunBands(const TZelPictureBase &Src, TZelPictureBase &Dst, const TThreadSlotProc &ThreadSlot);
  void FreeResources();
  void CheckPictures(const TZelPictureBase &Src, const TZelPictureBase &Dst) const;
  // Scales the band's lines of the source alpha plane into Sca_Plane.
  void ScaleAlphaBand(const TZelPictureBase &Src, const TBufferContext &B) const;
  // Blends chroma line C of both chroma planes through the alpha of Alpha
  // (AlphaLines lines of AlphaStride bytes, starting at the line of C).
  void SubsampledAlpha(const uint8_t *Alpha, int AlphaStride, int AlphaLine, int AlphaLines, int Count,
                       const TBufferContext &B, const uint8_t *&Mask) const;

  TZelRect source_rect, dest_rect;
  int source_width = 0, source_height = 0, dest_width = 0, dest_height = 0;
  TZelRect source_ssrect, dest_ssrect;
  int source_sswidth = 0, source_ssheight = 0, dest_sswidth = 0, dest_ssheight = 0;
  float scale_x = 0, scale_y = 0;
  bool no_scaling = false;
  bool own_kernel = false;
  TZelKernelBase *YAKernel = nullptr;
  TZelKernelBase *UVKernel = nullptr;
  std::unique_ptr<TZelKernelBase> FOwnedKernel;
  uint8_t *Sca_Plane = nullptr;
  int Sca_LineSize = 0;
  TFilterBank Bank_Hy, Bank_Hu, Bank_Hv, Bank_Wy, Bank_Wu, Bank_Wv;
  bool Hv_shared = false, Wv_shared = false;
  TPool mp_object;
  int thread_max = 1;
  int piece_lines = 1;  // lines of a piece of a band: whole chroma lines and vertical groups
  int band_yshift = 0;
  uint8_t *FBuffer_mem = nullptr;
  std::vector<TBufferContext> buffers;
  bool FEmpty = false;
  bool out_of_range = false;  // a rectangle reaches past kMaxRectCoordinate: Scale refuses
  bool FInitialized = false;
  bool Falpha_lsb = false;
  TSubSampleProc SSProc = nullptr;
  int x_shift = 0, y_shift = 0;  // chroma subsampling of the source format
  const TPictureLowLevelTables *Blend = nullptr;
  int slot = 2;  // the processor slot the routines were taken at
  EPixelFormat prepared_format = PFMT_UNKNOWN;
  int prepared_linesize[4] = {};
  THLineProc HProc = nullptr;
  THLineProc HByteProc = nullptr;  // the 8-bit vertical pass, over bytes of packed pixels
  int group_lines = 1, strip_bytes = 0, mid_stride = 0;
  int packed_bytes = 4;  // bytes per pixel of a packed layout
  TVLineProc VProc = nullptr;
  TScaleProc scaler_proc = nullptr;
};
