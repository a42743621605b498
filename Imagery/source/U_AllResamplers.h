#pragma once
// Run-time bindings of the optional scalers: the image scaling library
// (libtarvelo.so: its scale contexts and the bitmap resize) and libswscale.
// Either may be missing; the scaler table then falls back to its own-kernel
// rows. A library is used only when every entry point it must have is
// present.
//
// Thread contract: loading and freeing run at start-up and shut-down on the
// main thread; the bound pointers are read without locks in between. A
// libswscale left for its first use is bound by whichever thread needs it
// first, once, while the others wait.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "U_ZelPictureBase.h"

class IZelMP;
class TBitmap32;
class TColorConverterBase;
class TResampler_Context;
class TZelKernelBase;

// Signatures of the bound entry points. Pixel formats are the suite's own
// numbers for tarvelo and libswscale's own numbers for libswscale.
using Ttvl_getContext = void *(*)(int srcW, int srcH, int srcFormat, int dstW, int dstH, int dstFormat,
                                  int flags, void *srcFilter, void *dstFilter, const double *param);
using Ttvl_scale = int (*)(void *context, const uint8_t *const src[], const int srcStride[], int srcSliceY,
                           int srcSliceH, uint8_t *const dst[], const int dstStride[]);
using Ttvl_freeContext = void (*)(void *context);
using TResizeBitmap32omp = int (*)(const void *src, int srcW, int srcH, int srcX, int srcY, int srcRoiW,
                                   int srcRoiH, void *dst, int dstW, int dstH, int dstX, int dstY,
                                   int dstRoiW, int dstRoiH, double xFactor, double yFactor,
                                   int interpolation);
using Tsws_getContext = void *(*)(int srcW, int srcH, int srcFormat, int dstW, int dstH, int dstFormat,
                                  int flags, void *srcFilter, void *dstFilter, const double *param);
using Tsws_scale = int (*)(void *context, const uint8_t *const src[], const int srcStride[], int srcSliceY,
                           int srcSliceH, uint8_t *const dst[], const int dstStride[]);
using Tsws_freeContext = void (*)(void *context);
using Tav_get_pix_fmt = int (*)(const char *name);

// The scalers a user can choose, stored in the settings by ordinal.
enum EScaler : int {
  SCALER_ZEL_BOX, SCALER_ZEL_FASTBOX, SCALER_ZEL_LINEAR, SCALER_ZEL_FASTLINEAR, SCALER_ZEL_COSINE,
  SCALER_ZEL_SPLINE, SCALER_ZEL_MITCHELL, SCALER_ZEL_CUBIC, SCALER_ZEL_HERMITE, SCALER_ZEL_LANCZOS,
  SCALER_ZEL_GAUSSIAN, SCALER_ZEL_BLACKMAN, SCALER_ZEL_HANN, SCALER_ZEL_HAMMING, SCALER_ZEL_SINSH,
  SCALER_IPP_NN, SCALER_IPP_LINEAR, SCALER_IPP_CUBIC, SCALER_IPP_BSPLINE, SCALER_IPP_CATMULLROM,
  SCALER_IPP_B05C03, SCALER_IPP_SUPER, SCALER_IPP_LANCZOS,
  SCALER_SWS_FAST_BILINEAR, SCALER_SWS_BILINEAR, SCALER_SWS_BICUBIC, SCALER_SWS_X, SCALER_SWS_POINT,
  SCALER_SWS_AREA, SCALER_SWS_BICUBLIN, SCALER_SWS_GAUSS, SCALER_SWS_SINC, SCALER_SWS_LANCZOS,
  SCALER_SWS_SPLINE,
  SCALER_COUNT
};

enum EScalerProvider { SCALER_PROVIDER_ZEL, SCALER_PROVIDER_IPP, SCALER_PROVIDER_SWS };

struct TScalerInformation {
  const char *shortname;  // shown in lists
  const char *name;
  int enum_;              // kernel index, library interpolation mode or libswscale flag
  EScalerProvider provider;
  EScaler alternative;    // own-kernel row used when the provider's library is missing
  bool omp;
};

extern const TScalerInformation ScalerTable[SCALER_COUNT];

// The libswscale flag that the image scaling library's scale context turns
// into the same interpolation as a library row's bitmap mode.
int LibraryContextFlag(EScaler row);

// Own rows always; library and libswscale rows when their library is bound.
bool IsScalerAvailable(EScaler row);

// A choice list's item: the text shown and the row it stands for.
struct TScalerListItem {
  std::string text;
  EScaler row;
};
using TScalerList = std::vector<TScalerListItem>;

// Refills the list with the available rows in table order; answers the index
// of `selected`, -1 when it is not listed.
int FillScalerList(TScalerList &list, EScaler selected);
int ScalerListIndex(const TScalerList &list, EScaler row);
// SCALER_ZEL_LINEAR for an index outside the list.
EScaler ScalerAtListIndex(const TScalerList &list, int index);

// Plane pointers and line sizes: the leading fields of a TZelPictureBase.
struct TZelPlaneSet {
  uint8_t *data[4] = {};
  int linesize[4] = {};
};
TZelPlaneSet PlanesOf(const TZelPictureBase &pic);

// Scales (and, when the formats differ, colour-converts) a rectangle of one
// picture into a rectangle of another with a row of the scaler table. A row
// whose library is missing, or whose library cannot make a context for the
// formats and sizes, scales with the row's own-kernel alternative. A scaler
// whose Init failed scales nothing: scale answers false and InitError says
// why.
//
// Rectangles reaching outside their pictures are clipped first; every path
// then works on the clipped rectangles only, and nothing outside the
// destination rectangle is written.
//
// Thread contract: one thread at a time uses a scaler; its bands run on the
// worker pool, each writing only its own destination lines.
class TZelScaler {
 public:
  using TParams = std::vector<std::string>;
  using TPool = std::shared_ptr<IZelMP>;

  // Sizes and formats only: the planes come with every call of scale.
  TZelScaler(int src_width, int src_height, EPixelFormat src_pix, int dst_width, int dst_height,
             EPixelFormat dst_pix, EScaler Interpolation, int CoreCount, TPool MP = nullptr,
             const TParams *Params = nullptr);
  // Whole pictures.
  TZelScaler(const TZelPictureBase &Src, const TZelPictureBase &Dst, EScaler Interpolation, int CoreCount,
             TPool MP = nullptr, const TParams *Params = nullptr);
  // Rectangles of the pictures, clipped to them.
  TZelScaler(const TZelPictureBase &Src, const TZelRect &SrcRect, const TZelPictureBase &Dst,
             const TZelRect &DstRect, EScaler Interpolation, int CoreCount, TPool MP = nullptr,
             const TParams *Params = nullptr);
  ~TZelScaler();
  TZelScaler(const TZelScaler &) = delete;
  TZelScaler &operator=(const TZelScaler &) = delete;

  // Releases what an earlier Init made and prepares the scaling again.
  bool Init();
  // Scales with the planes given (nullptr: those of the pictures given at
  // creation); sizes, formats, master alpha and blending mode are those given
  // at creation. Answers whether the destination was written.
  bool scale(const TZelPlaneSet *src = nullptr, const TZelPlaneSet *dst = nullptr);
  // True when both scale the same formats, rectangles and row with the same
  // parameters (a missing list matches any). Changes neither scaler.
  bool Equal(const TZelScaler &A) const;

  bool Initialized() const { return FInitialized; }
  EScaler Scaler() const { return FScaler; }
  EScalerProvider Provider() const { return ScalerTable[FScaler].provider; }
  int CoreCount() const { return FCoreCount; }
  // Why Init failed or fell back, or why the last scale wrote nothing.
  const std::string &LastError() const { return FLastError; }

 private:
  using TScaleProc = bool (TZelScaler::*)(const TZelPictureBase &src, const TZelPictureBase &dst);

  void Construct(EScaler Interpolation, int CoreCount, TPool MP, const TParams *Params);
  void Release();
  bool InitLibrary();
  bool InitZel();
  bool MakeZelContext();
  bool scale_with_zel(const TZelPictureBase &src, const TZelPictureBase &dst);
  bool scale_with_ipp(const TZelPictureBase &src, const TZelPictureBase &dst);
  bool scale_with_sws(const TZelPictureBase &src, const TZelPictureBase &dst);
  bool scale_nothing(const TZelPictureBase &src, const TZelPictureBase &dst);
  bool RescaleAndConvert(const TZelPictureBase &src, const TZelPictureBase &dst);
  bool ConvertOnly(const TZelPictureBase &src, const TZelPictureBase &dst);
  // The pictures cropped to the clipped rectangles.
  void Crop(const TZelPictureBase &src, const TZelPictureBase &dst, TZelPictureBase &s,
            TZelPictureBase &d) const;

  TZelPictureBase FSrc, FDst;
  TZelRect FSrcRect, FDstRect;
  TZelRect FSrcClip, FDstClip;  // the rectangles clipped to the pictures and to each other
  bool FClipEmpty = false;
  EScaler FScaler = SCALER_ZEL_LINEAR;
  std::unique_ptr<TParams> FParams;
  bool FCheck_Clipping = false;
  bool Fneed_pix_conversion = false;
  bool Fneed_rescale = false;
  bool Fsimple_move = false;
  bool FInitialized = false;
  std::unique_ptr<TColorConverterBase> FCSC;
  TZelPictureBase FTempScaled;
  std::unique_ptr<TZelKernelBase> FKernel;
  std::unique_ptr<TResampler_Context> FZelCtx;
  int FCoreCount = 1;
  int FRequestedCoreCount = 1;
  void *Fipp_context = nullptr;
  void *Fsws_context = nullptr;
  TPool FMp;
  TScaleProc FScale = nullptr;
  std::string FLastError;
};

// Resizes SrcRect of Src into DstRect of Dst with a row of the scaler table,
// without falling back when the row's library is missing. Rectangles are
// clipped to their bitmaps; only the clipped DstRect is written. True when
// DstRect holds the resized picture (also when nothing was to be written);
// false when the row's library is missing or failed (Dst unchanged).
// Thread contract: the caller owns Dst; Src is only read.
bool ResizeBitmap32Region(const TBitmap32 &Src, TBitmap32 &Dst, const TZelRect &SrcRect,
                          const TZelRect &DstRect, EScaler Scaler, int ThreadCount,
                          const std::vector<std::string> *Params);
// The whole of Src into the whole of Dst (the slideshow's form).
bool ResizeWholeBitmap32(const TBitmap32 &Src, TBitmap32 &Dst, EScaler Scaler,
                         const std::vector<std::string> *Params, int ThreadCount);
// Through the image scaling library's ResizeBitmap32omp; Interpolation is the
// library's mode. True when the library reported success.
bool IppResizeBitmap32(const TBitmap32 &Src, TBitmap32 &Dst, const TZelRect &SrcRect, const TZelRect &DstRect,
                       int Interpolation, bool UseThreads);
// Through libswscale; ClippedDst limits where it writes (within Dst). Params
// lines are numbers written with "."; a line that is no number counts 0.
bool SwsResizeBitmap32(const TBitmap32 &Src, TBitmap32 &Dst, const TZelRect &SrcRect, const TZelRect &DstRect,
                       const TZelRect &ClippedDst, int Flags, const std::vector<std::string> *Params);
// libswscale's parameter array for the lines (at least two values: libswscale
// always reads two; missing ones are its "default" value).
std::vector<double> SwsParameterArray(const std::vector<std::string> &Params);

// Library file names.
inline constexpr const char *kScalerLibraryName = "libtarvelo.so";
inline constexpr const char *kScalerLibraryOldName = "libkorvax.so";
inline constexpr const char *kSwscaleLibraryName = "libswscale.so.6";

// Bits answered by LoadResamplerLibraries / FreeResamplerLibraries.
inline constexpr uint8_t kScalerLibraryBit = 2;
inline constexpr uint8_t kSwscaleLibraryBit = 4;

extern bool ScalerLibraryLoaded;
extern std::atomic<bool> SwscaleLibraryLoaded;

// The bound entry points live in a namespace of their own so they can never
// be taken for (or interpose) the libraries' own symbols of the same names.
namespace AllResamplers {
extern Ttvl_getContext tvl_getContext;
extern Ttvl_scale tvl_scale;
extern Ttvl_freeContext tvl_freeContext;
extern TResizeBitmap32omp ResizeBitmap32omp;

// libswscale, forwarded unchanged. Only to be called while
// SwscaleLibraryLoaded holds.
void *sws_getContext(int srcW, int srcH, int srcFormat, int dstW, int dstH, int dstFormat, int flags,
                     void *srcFilter, void *dstFilter, const double *param);
int sws_scale(void *context, const uint8_t *const src[], const int srcStride[], int srcSliceY, int srcSliceH,
              uint8_t *const dst[], const int dstStride[]);
void sws_freeContext(void *context);
}  // namespace AllResamplers

bool LoadScalerLibrary();
bool LoadSwscaleLibrary();
bool FreeScalerLibrary();
bool FreeSwscaleLibrary();
// When LoadResamplerLibraries binds libswscale: at once, or when a scaling
// first needs it (libswscale brings libavutil and, through it, the video
// acceleration and OpenCL libraries, which a run that never scales with it
// need not map).
enum class TSwscaleBinding { AtOnce, OnFirstUse };
uint8_t LoadResamplerLibraries(TSwscaleBinding swscale = TSwscaleBinding::AtOnce);
uint8_t FreeResamplerLibraries();
// Whether libswscale is bound, binding it first when it was left for its
// first use: tried once, as at start (a failure stays, with its error). Any
// thread; the rows' availability and the resizes ask here.
bool SwscaleLibraryReady();
// How many times libswscale was bound in this process.
int SwscaleLibraryBindings();

// Folders searched for the optional libraries, in order: the program's own
// folders, then the system's. Tests point them elsewhere.
std::vector<std::string> ResamplerLibraryFolders();
void SetResamplerLibraryFolders(std::vector<std::string> folders);
// Why the last load of each library failed ("" after a success).
std::string ScalerLibraryError();
std::string SwscaleLibraryError();

// The installed libswscale's number of a pixel format, looked up by the
// format's FFmpeg name when libswscale is bound (the suite's own numbers are
// those of an older FFmpeg and differ from Debian's). -1 when libswscale is
// not bound or has no such format.
int SwsPixelFormat(EPixelFormat format);
// The FFmpeg name of a format, nullptr for formats FFmpeg has no match for.
const char *SwsPixelFormatName(EPixelFormat format);

// Where the scalers write what a developer should see (a failing library
// call, a scaler that fell back); stderr unless a test routes it elsewhere.
using TScalerDebugSink = std::function<void(const std::string &)>;
void SetScalerDebugOutput(TScalerDebugSink sink);
void ScalerDebugOutput(const std::string &text);
