#pragma once
// Distance and bearings between two points on the WGS-84 ellipsoid by
// Vincenty's inverse method, in 80-bit long double throughout.
//
// Thread contract: an object belongs to one thread at a time; objects on
// different threads are independent.

struct TLaLoDegPoint {
  long double Latitude = 0;
  long double Longitude = 0;
};

struct TBearingData {
  long double Bearing = 0;   // degrees
  long double Distance = 0;  // metres
};

// x - m * trunc(x / m).
long double FloatMod(long double x, long double m);

class TGpsUtils {
 public:
  // Distance from p1 to p2, the bearing at p1 towards p2 and the bearing of
  // travel at p2 (degrees, 0 to below 360). Equal points give a distance of 0
  // and leave the bearings as they were. A result that is not finite (NaN
  // input) changes nothing and leaves Converged false. Near-antipodal pairs
  // may not converge within 100 rounds: the values of the last round are
  // kept, and Converged tells.
  void Calculate(const TLaLoDegPoint &p1, const TLaLoDegPoint &p2);
  // Calculate, then the final bearing and the distance.
  TBearingData Bearing(const TLaLoDegPoint &p1, const TLaLoDegPoint &p2);

  long double Distance() const { return FDistance; }
  long double InitialBearing() const { return FInitialBearing; }
  long double FinalBearing() const { return FFinalBearing; }
  // False when the last Calculate stopped at the round limit with lambda
  // still moving, or gave no finite result.
  bool Converged() const { return FConverged; }
  int Iterations() const { return Iter; }

 private:
  long double FDistance = 0, FInitialBearing = 0, FFinalBearing = 0;
  bool FConverged = true;
  long double Lat1 = 0, Lat2 = 0, dLon = 0, Beta1 = 0, Beta2 = 0, Lambda = 0, CosSqrAlpha = 0, Lambda0 = 0,
              SinSigma = 0, Cos2Sigmam = 0, CosSqr2Sigmam = 0, CosSigma = 0, Sigma = 0, SinBeta1 = 0,
              SinBeta2 = 0, CosBeta1 = 0, CosBeta2 = 0, CosLambda0 = 0, SinLambda0 = 0, SinAlpha = 0,
              SinLambda = 0, CosLambda = 0, uSqr = 0, dSigma = 0, A1 = 0, B1 = 0, C1 = 0;
  int Iter = 0;
};
