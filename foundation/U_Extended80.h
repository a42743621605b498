#pragma once
// The 10-byte x87 extended floating-point value (64-bit mantissa with an
// explicit integer bit, 15-bit exponent biased by 16383, sign), little-endian,
// as settings and caches store it. Written with integer arithmetic on the bits
// of a double, so it reads and writes the same bytes on every processor and
// compiler, whatever `long double` is there.
//
// Thread contract: pure functions, any thread.

#include <QByteArray>
#include <array>
#include <cstdint>
#include <optional>

using TExtended80Bytes = std::array<uint8_t, 10>;

// The extended value of a double: exact, since an extended holds every double.
// Infinities and NaNs keep their kind (a NaN its sign and payload's top bits).
TExtended80Bytes DoubleToExtended80(double value);
QByteArray DoubleToExtended80Bytes(double value);

// The double nearest the extended value (ties to even), overflowing to an
// infinity and underflowing through the subnormals to zero. Pseudo-denormals
// and unnormals (values the processor itself refuses) give nullopt, as does a
// text of any length but 10.
std::optional<double> Extended80ToDouble(const TExtended80Bytes &bytes);
std::optional<double> Extended80BytesToDouble(const QByteArray &bytes);
