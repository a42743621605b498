/*
 * Iterates the longitude difference on an auxiliary sphere until it settles, then turns the
 * resulting angle into metres and two bearings. The working values are members, so each Calculate
 * overwrites those of the last, but the results are stored only once all of them prove finite.
 */
#include "U_GpsUtils.h"

#include <cmath>

namespace {

constexpr long double kDegToRad = 0.0174532925199432957692L;
constexpr long double kRadToDeg = 57.2957795130823208768L;
constexpr long double kPi = 3.14159265358979323846264338327950288L;
// WGS-84: flattening, semi-minor axis, (a^2 - b^2) / b^2.
constexpr long double kF = 0.00335281066474L;
constexpr long double kB = 6356752.3142L;
constexpr long double kE2 = 0.00673949674227L;
// In radians; on the ground about 0.006 mm.
constexpr long double kLambdaLimit = 1e-12L;
constexpr int kMaxIterations = 100;
constexpr long double kTinyCosSqrAlpha = 1e-50L;
// Keeps cos U1 off 0 at the poles.
constexpr long double kU1Offset = 1e-15L;

}  // namespace

// The result takes the sign of x: FloatMod(-1, 3) is -1. Calculate therefore adds a full turn
// before reducing an angle.
long double FloatMod(long double x, long double m) {
  return x - m * std::trunc(x / m);
}

void TGpsUtils::Calculate(const TLaLoDegPoint &p1, const TLaLoDegPoint &p2) {
  // Coinciding points would bring SinSigma, a divisor below, to about 0. Iter also keeps its
  // earlier value here.
  if (p1.Latitude == p2.Latitude && p1.Longitude == p2.Longitude) {
    FDistance = 0;
    FConverged = true;
    return;
  }
  Lat1 = p1.Latitude * kDegToRad;
  Lat2 = p2.Latitude * kDegToRad;
  dLon = (p2.Longitude - p1.Longitude) * kDegToRad;
  // Reduced latitudes, which carry the flattening: 45 degrees becomes about 44.904.
  Beta1 = std::atan((1 - kF) * std::tan(Lat1));
  Beta2 = std::atan((1 - kF) * std::tan(Lat2));
  CosBeta1 = std::cos(Beta1) + kU1Offset;
  SinBeta1 = std::sin(Beta1) + kU1Offset;
  CosBeta2 = std::cos(Beta2);
  SinBeta2 = std::sin(Beta2);

  Lambda = dLon;
  Iter = 0;
  do {
    ++Iter;
    Lambda0 = Lambda;
    SinLambda0 = std::sin(Lambda0);
    CosLambda0 = std::cos(Lambda0);
    const long double t1 = CosBeta2 * SinLambda0;
    const long double t2 = CosBeta1 * SinBeta2 - SinBeta1 * CosBeta2 * CosLambda0;
    SinSigma = std::sqrt(t1 * t1 + t2 * t2);
    CosSigma = SinBeta1 * SinBeta2 + CosBeta1 * CosBeta2 * CosLambda0;
    Sigma = std::atan2(SinSigma, CosSigma);
    SinAlpha = CosBeta1 * CosBeta2 * SinLambda0 / SinSigma;
    // Equals 1 - SinAlpha squared, but loses less precision when SinAlpha is near 1.
    CosSqrAlpha = (1 + SinAlpha) * (1 - SinAlpha);
    // Along the equator CosSqrAlpha is 0 and the division must be skipped.
    Cos2Sigmam =
        std::fabs(CosSqrAlpha) >= kTinyCosSqrAlpha ? CosSigma - 2 * SinBeta1 * SinBeta2 / CosSqrAlpha : 0;
    CosSqr2Sigmam = Cos2Sigmam * Cos2Sigmam;
    C1 = kF / 16 * CosSqrAlpha * (4 + kF * (4 - 3 * CosSqrAlpha));
    Lambda = dLon + (1 - C1) * kF * SinAlpha *
                        (Sigma + C1 * SinSigma * (Cos2Sigmam + C1 * CosSigma * (2 * CosSqr2Sigmam - 1)));
  } while (Iter < kMaxIterations && std::fabs(Lambda - Lambda0) > kLambdaLimit);
  // A NaN difference ends the loop and reads as converged here; the finite check below then sets
  // FConverged to false.
  const bool converged = !(std::fabs(Lambda - Lambda0) > kLambdaLimit);

  uSqr = CosSqrAlpha * kE2;
  A1 = 1 + uSqr / 16384 * (4096 + uSqr * (-768 + uSqr * (320 - 175 * uSqr)));
  B1 = uSqr / 1024 * (256 + uSqr * (-128 + uSqr * (74 - 47 * uSqr)));
  dSigma = B1 * SinSigma *
           (Cos2Sigmam + B1 / 4 *
                             (CosSigma * (2 * CosSqr2Sigmam - 1) -
                              B1 / 6 * Cos2Sigmam * (4 * SinSigma * SinSigma - 3) * (4 * CosSqr2Sigmam - 3)));
  // One degree along the equator: Lambda and Sigma settle at about 0.017512, A1 is 1 and dSigma 0,
  // giving about 111319.5 m.
  const long double distance = kB * A1 * (Sigma - dSigma);

  SinLambda = std::sin(Lambda);
  CosLambda = std::cos(Lambda);
  const long double initial =
      std::atan2(CosBeta2 * SinLambda, CosBeta1 * SinBeta2 - SinBeta1 * CosBeta2 * CosLambda);
  const long double finalRad =
      std::atan2(CosBeta1 * SinLambda, CosBeta1 * SinBeta2 * CosLambda - SinBeta1 * CosBeta2);
  // atan2 gives -180 to 180 degrees; -90 becomes 270, while 90 becomes 450 and reduces to 90.
  const long double initialDeg = FloatMod(initial + 2 * kPi, 2 * kPi) * kRadToDeg;
  const long double finalDeg = FloatMod(finalRad + 2 * kPi, 2 * kPi) * kRadToDeg;
  // Where the original raised a floating-point error, nothing changes.
  if (!std::isfinite(distance) || !std::isfinite(initialDeg) || !std::isfinite(finalDeg)) {
    FConverged = false;
    return;
  }
  FDistance = distance;
  FInitialBearing = initialDeg;
  FFinalBearing = finalDeg;
  FConverged = converged;
}

TBearingData TGpsUtils::Bearing(const TLaLoDegPoint &p1, const TLaLoDegPoint &p2) {
  // After a result that is not finite, the values returned are those of an earlier call, so
  // Converged needs checking.
  Calculate(p1, p2);
  return {FFinalBearing, FDistance};
}
