/*
 * Describes the scalers in one table indexed by EScaler and builds lists of those that can run
 * now. FillScalerList asks IsScalerAvailable about each row, keeps the usable ones in table order
 * and reports where the selected one landed. ScalerListIndex and ScalerAtListIndex convert between
 * list positions and rows. Positions shift with the libraries present, so only the row identifies
 * a scaler lastingly.
 */
#include "U_AllResamplers.h"

namespace {
constexpr auto ZEL = SCALER_PROVIDER_ZEL;
constexpr auto IPP = SCALER_PROVIDER_IPP;
constexpr auto SWS = SCALER_PROVIDER_SWS;
}  // namespace

// Rows are looked up by EScaler value, so their order must follow that enum. The number after the
// two names has a meaning only together with the provider: 4 is cosine for ZEL, cubic for IPP and
// bicubic for SWS. Short names are not unique: two IPP rows read "Cubic (IPP)".
const TScalerInformation ScalerTable[SCALER_COUNT] = {
    {"Box (Zel)", "Box (Zel)", 0, ZEL, SCALER_ZEL_BOX, false},
    {"Fast Box (Zel)", "Fast Box (Zel)", 1, ZEL, SCALER_ZEL_FASTBOX, false},
    {"Linear (Zel)", "Linear (Zel)", 2, ZEL, SCALER_ZEL_LINEAR, false},
    {"Fast linear (Zel)", "Fast linear (Zel)", 3, ZEL, SCALER_ZEL_FASTLINEAR, false},
    {"Cosine (Zel)", "Cosine (Zel)", 4, ZEL, SCALER_ZEL_COSINE, false},
    {"Spline (Zel)", "Spline (Zel)", 5, ZEL, SCALER_ZEL_SPLINE, false},
    {"Mitchell (Zel)", "Mitchell (Zel)", 6, ZEL, SCALER_ZEL_MITCHELL, false},
    {"Cubic (Zel)", "Cubic (Zel)", 7, ZEL, SCALER_ZEL_CUBIC, false},
    {"Hermite (Zel)", "Hermite (Zel)", 8, ZEL, SCALER_ZEL_HERMITE, false},
    {"Lanczos (Zel)", "Windowed sinc Lanczos (Zel)", 9, ZEL, SCALER_ZEL_LANCZOS, false},
    {"Gaussian (Zel)", "Windowed sinc Gaussian (Zel)", 10, ZEL, SCALER_ZEL_GAUSSIAN, false},
    {"Blackman (Zel)", "Windowed sinc Blackman (Zel)", 11, ZEL, SCALER_ZEL_BLACKMAN, false},
    {"Hann (Zel)", "Windowed sinc Hann (Zel)", 12, ZEL, SCALER_ZEL_HANN, false},
    {"Hamming (Zel)", "Windowed sinc Hamming (Zel)", 13, ZEL, SCALER_ZEL_HAMMING, false},
    {"SinSh (Zel)", "Hyperbolic sine (Zel)", 14, ZEL, SCALER_ZEL_SINSH, false},
    {"Nearest Neighbour (IPP)", "Nearest Neighbour (Intel Performance Primitives)", 1, IPP,
     SCALER_ZEL_FASTBOX, false},
    {"Linear (IPP)", "Linear (Intel Performance Primitives)", 2, IPP, SCALER_ZEL_FASTLINEAR, false},
    {"Cubic (IPP)", "Cubic (Intel Performance Primitives)", 4, IPP, SCALER_ZEL_CUBIC, false},
    {"Cubic (IPP)", "Cubic 2 parameters (B=1, C=0) (Intel Performance Primitives)", 5, IPP, SCALER_ZEL_SPLINE,
     false},
    {"Catmullrom (IPP)", "Catmullrom (cubic) 2 parameters (B=0, C=1/2) (Intel Performance Primitives)", 6,
     IPP, SCALER_ZEL_MITCHELL, false},
    {"Cubic B05 C03 (IPP)", "Cubic 2 parameters (B=1/2, C=3/10) (Intel Performance Primitives)", 7, IPP,
     SCALER_ZEL_HERMITE, false},
    {"Super (IPP)", "Super downsampler (Intel Performance Primitives)", 8, IPP, SCALER_ZEL_LANCZOS, false},
    {"Lanczos (IPP)", "Lanczos (Intel Performance Primitives)", 16, IPP, SCALER_ZEL_LANCZOS, false},
    {"Fast bilinear (SWS)", "Fast bilinear (GNU Libswscale)", 1, SWS, SCALER_ZEL_FASTLINEAR, false},
    {"Bilinear (SWS)", "Bilinear (GNU Libswscale)", 2, SWS, SCALER_ZEL_LINEAR, false},
    {"Bicubic (SWS)", "Bicubic (GNU Libswscale)", 4, SWS, SCALER_ZEL_CUBIC, false},
    {"Experimental (SWS)", "Experimental (GNU Libswscale)", 8, SWS, SCALER_ZEL_COSINE, false},
    {"Point (SWS)", "Point (GNU Libswscale)", 16, SWS, SCALER_ZEL_FASTBOX, false},
    {"Area (SWS)", "Area (GNU Libswscale)", 32, SWS, SCALER_ZEL_BOX, false},
    {"Bicublin (SWS)", "Bicubic Y, Bilinear UV (GNU Libswscale)", 64, SWS, SCALER_ZEL_LINEAR, false},
    {"Gaussian (SWS)", "Gaussian (GNU Libswscale)", 128, SWS, SCALER_ZEL_GAUSSIAN, false},
    {"Sinc (SWS)", "Sinc (GNU Libswscale)", 256, SWS, SCALER_ZEL_BLACKMAN, false},
    {"Lanczos (SWS)", "Lanczos (GNU Libswscale)", 512, SWS, SCALER_ZEL_LANCZOS, false},
    {"Spline (SWS)", "Spline (GNU Libswscale)", 1024, SWS, SCALER_ZEL_SPLINE, false},
};

// Translates the interpolation number of an IPP row into a context flag: Lanczos (IPP) holds 16
// and gives 512. Neither the provider nor the range of the row is checked, so the caller must pass
// a valid IPP row.
int LibraryContextFlag(EScaler row) {
  switch (ScalerTable[row].enum_) {
    case 1:
      return 16;  // nearest neighbour
    case 2:
      return 2;  // linear
    case 4:
      return 64;  // cubic
    case 5:
      return 1024;  // cubic B-spline
    case 6:
      return 256;  // Catmull-Rom
    case 7:
      return 4;  // cubic B=1/2, C=3/10
    case 8:
      return 8;  // super-sampling
    case 16:
      return 512;  // Lanczos
    default:
      return 2;
  }
}

bool IsScalerAvailable(EScaler row) {
  if (row < 0 || row >= SCALER_COUNT) return false;
  switch (ScalerTable[row].provider) {
    case SCALER_PROVIDER_ZEL:
      return true;
    case SCALER_PROVIDER_IPP:
      return ScalerLibraryLoaded;
    // Asking may itself bind libswscale, when that was put off to the first use.
    case SCALER_PROVIDER_SWS:
      return SwscaleLibraryReady();
  }
  return false;
}

// Unavailable rows leave no gap: with libswscale but without the IPP library, "Fast bilinear
// (SWS)" is row 23 of the table but entry 15 of the list. The result is -1 when the selected
// scaler is not available.
int FillScalerList(TScalerList &list, EScaler selected) {
  list.clear();
  for (int i = 0; i < SCALER_COUNT; ++i) {
    const auto row = EScaler(i);
    if (IsScalerAvailable(row)) list.push_back({ScalerTable[i].shortname, row});
  }
  return ScalerListIndex(list, selected);
}

int ScalerListIndex(const TScalerList &list, EScaler row) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].row == row) return int(i);
  return -1;
}

// An index outside the list, such as the -1 for a row that was not found, gives the own linear
// kernel, which needs no library.
EScaler ScalerAtListIndex(const TScalerList &list, int index) {
  if (index < 0 || size_t(index) >= list.size()) return SCALER_ZEL_LINEAR;
  return list[size_t(index)].row;
}
