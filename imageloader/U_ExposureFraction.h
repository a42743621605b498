#pragma once
// Exposure times as people read them ("1/250", "5/2"): a real number turned
// into the simplest fraction that gives it back, by continued fractions. The
// details panel, the EXIF statistics and the viewer's EXIF lines all show
// exposures this way, so one photo reads the same everywhere.
//
// Thread contract: plain functions, any thread.

#include <QString>
#include <cstdint>

class TExifData;

struct TFraction {
  int64_t Numerator = 0;
  int64_t Denominator = 1;
  bool operator==(const TFraction &) const = default;
};

// The simplest fraction within a relative error of tolerance of value (at
// most maxDenominator below the line). 0, negative, infinite and NaN values
// give 0/1.
TFraction ToFraction(double value, double tolerance = 1e-9, int64_t maxDenominator = 1000000);
// An exposure time as "n/d", whole seconds included ("2/1"); empty for 0 and
// for anything not above 0. Within half a percent, as a photographer reads a
// time: 2^-8.1 s is "1/274", the third stops give 1/13, 1/6, 3/10 and 13/10.
QString ExposureToFraction(double seconds);

// The exposure time in seconds: the EXIF exposure time when above 0, else the
// one the APEX shutter speed value Tv stands for, 2^-Tv; 0 when neither is
// known. A negative Tv is a long exposure (Tv -2: 4 s).
double ExposureSeconds(const TExifData &exif);
