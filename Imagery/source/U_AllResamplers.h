#pragma once
// Run-time bindings of the optional scalers: the image scaling library
// (libtarvelo.so: its scale contexts and the bitmap resize) and libswscale.
// Either may be missing; the scaler table then falls back to its own-kernel
// rows. A library is used only when every entry point it must have is
// present.
//
// Thread contract: loading and freeing run at start-up and shut-down on the
// main thread; the bound pointers are read without locks in between.

#include <cstdint>
#include <string>
#include <vector>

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

// Library file names.
inline constexpr const char *kScalerLibraryName = "libtarvelo.so";
inline constexpr const char *kScalerLibraryOldName = "libkorvax.so";
inline constexpr const char *kSwscaleLibraryName = "libswscale.so.6";

// Bits answered by LoadResamplerLibraries / FreeResamplerLibraries.
inline constexpr uint8_t kScalerLibraryBit = 2;
inline constexpr uint8_t kSwscaleLibraryBit = 4;

extern bool ScalerLibraryLoaded;
extern bool SwscaleLibraryLoaded;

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
uint8_t LoadResamplerLibraries();
uint8_t FreeResamplerLibraries();

// Folders searched for the optional libraries, in order: the program's own
// folders, then the system's. Tests point them elsewhere.
std::vector<std::string> ResamplerLibraryFolders();
void SetResamplerLibraryFolders(std::vector<std::string> folders);
// Why the last load of each library failed ("" after a success).
std::string ScalerLibraryError();
std::string SwscaleLibraryError();
