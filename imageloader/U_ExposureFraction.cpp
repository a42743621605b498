#include "U_ExposureFraction.h"

#include <cmath>

#include "U_ZELMetaData.h"

TFraction ToFraction(double value, double tolerance, int64_t maxDenominator) {
  if (!(value > 0) || !std::isfinite(value) || value > 9e15) return {};
  // Convergents h/k of the continued fraction of value.
  int64_t h0 = 0, h1 = 1, k0 = 1, k1 = 0;
  double x = value;
  for (int i = 0; i < 64; ++i) {
    const double a = std::floor(x);
    if (a > 9e15) break;
    const auto ai = int64_t(a);
    const int64_t h2 = ai * h1 + h0, k2 = ai * k1 + k0;
    if (k2 > maxDenominator || h2 < 0) break;
    // A value a hair below a simple fraction (1/1205 printed with 13
    // digits, 2^-Tv) would otherwise come out one off (1/1204).
    const int64_t h3 = h2 + h1, k3 = k2 + k1;
    if (k3 <= maxDenominator && h3 > 0 &&
        std::fabs(double(h3) / double(k3) - value) < std::fabs(double(h2) / double(k2) - value) &&
        std::fabs(double(h3) / double(k3) - value) <= value * tolerance)
      return {h3, k3};
    h0 = h1, h1 = h2, k0 = k1, k1 = k2;
    if (std::fabs(double(h1) / double(k1) - value) <= value * tolerance) break;
    const double rest = x - a;
    if (rest < 1e-15) break;
    x = 1 / rest;
  }
  if (k1 == 0 || h1 == 0) return {};
  return {h1, k1};
}

QString ExposureToFraction(double seconds) {
  const TFraction f = ToFraction(seconds, 5e-3);
  if (f.Numerator == 0) return {};
  return QStringLiteral("%1/%2").arg(f.Numerator).arg(f.Denominator);
}

double ExposureSeconds(const TExifData &exif) {
  if (exif.FExposureTime > 0) return exif.FExposureTime;
  // Tag 37377 holds the APEX value Tv; the time is 2^-Tv seconds.
  if (exif.FShutterSpeed != 0 && std::fabs(exif.FShutterSpeed) < 64) return std::exp2(-exif.FShutterSpeed);
  return 0;
}
