#include "U_Extended80.h"

#include <bit>
#include <cstring>

namespace {

constexpr int kDoubleBias = 1023;
constexpr int kExtendedBias = 16383;

TExtended80Bytes Pack(uint64_t mantissa, uint16_t signExponent) {
  TExtended80Bytes out{};
  for (int i = 0; i < 8; ++i) out[size_t(i)] = uint8_t(mantissa >> (8 * i));
  out[8] = uint8_t(signExponent);
  out[9] = uint8_t(signExponent >> 8);
  return out;
}

}  // namespace

TExtended80Bytes DoubleToExtended80(double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const uint16_t sign = (bits >> 63) ? 0x8000 : 0;
  const int exponent = int((bits >> 52) & 0x7FF);
  const uint64_t fraction = bits & ((uint64_t(1) << 52) - 1);

  if (exponent == 0x7FF)  // infinity or NaN: integer bit set, fraction moved up
    return Pack((uint64_t(1) << 63) | (fraction << 11), sign | 0x7FFF);
  if (exponent == 0) {
    if (fraction == 0) return Pack(0, sign);
    // A subnormal double is a normal extended: shift its first 1 to the top.
    const int lead = std::countl_zero(fraction);  // at least 12
    const uint64_t mantissa = fraction << lead;
    const int e = -kDoubleBias + 1 - (lead - 11);  // unbiased exponent of the top bit
    return Pack(mantissa, sign | uint16_t(e + kExtendedBias));
  }
  const uint64_t mantissa = (uint64_t(1) << 63) | (fraction << 11);
  return Pack(mantissa, sign | uint16_t(exponent - kDoubleBias + kExtendedBias));
}

QByteArray DoubleToExtended80Bytes(double value) {
  const TExtended80Bytes b = DoubleToExtended80(value);
  return QByteArray(reinterpret_cast<const char *>(b.data()), int(b.size()));
}

std::optional<double> Extended80ToDouble(const TExtended80Bytes &b) {
  uint64_t mantissa = 0;
  for (int i = 7; i >= 0; --i) mantissa = (mantissa << 8) | b[size_t(i)];
  const uint16_t se = uint16_t(b[8] | (b[9] << 8));
  const bool negative = se & 0x8000;
  const int exponent = se & 0x7FFF;
  const bool integerBit = mantissa >> 63;
  const uint64_t signBit = negative ? uint64_t(1) << 63 : 0;

  if (exponent == 0x7FFF) {
    if (!integerBit) return std::nullopt;  // pseudo-infinity / pseudo-NaN
    const uint64_t fraction = (mantissa << 1) >> 12;
    if ((mantissa << 1) == 0) return std::bit_cast<double>(signBit | (uint64_t(0x7FF) << 52));
    // Keep a NaN a NaN even when its payload lies below the double's bits.
    return std::bit_cast<double>(signBit | (uint64_t(0x7FF) << 52) | (fraction ? fraction : 1));
  }
  if (mantissa == 0) return std::bit_cast<double>(signBit);  // signed zero
  if (exponent == 0) {
    // Extended subnormals are far below the smallest double.
    if (integerBit) return std::nullopt;  // pseudo-denormal
    return std::bit_cast<double>(signBit);
  }
  if (!integerBit) return std::nullopt;  // unnormal

  int e = exponent - kExtendedBias;  // unbiased
  if (e > kDoubleBias) return std::bit_cast<double>(signBit | (uint64_t(0x7FF) << 52));

  // Bits of the 64-bit mantissa that a double keeps: 53 for a normal result,
  // fewer below the normal range.
  int keep = 53;
  if (e < 1 - kDoubleBias) keep = 53 - ((1 - kDoubleBias) - e);
  if (keep < 0) return std::bit_cast<double>(signBit);

  const int drop = 64 - keep;
  uint64_t kept = drop >= 64 ? 0 : mantissa >> drop;
  if (drop > 0) {
    const uint64_t rest = drop >= 64 ? mantissa : mantissa & ((uint64_t(1) << drop) - 1);
    const uint64_t half = uint64_t(1) << (drop - 1);
    if (rest > half || (rest == half && (kept & 1))) ++kept;  // ties to even
  }
  if (keep == 53) {
    if (kept >> 53) {  // rounding carried into a new top bit
      kept >>= 1;
      ++e;
      if (e > kDoubleBias) return std::bit_cast<double>(signBit | (uint64_t(0x7FF) << 52));
    }
    const uint64_t bits = signBit | (uint64_t(e + kDoubleBias) << 52) | (kept & ((uint64_t(1) << 52) - 1));
    return std::bit_cast<double>(bits);
  }
  // Subnormal result; a carry into bit 52 makes it the smallest normal, which
  // the same bit pattern already says.
  return std::bit_cast<double>(signBit | kept);
}

std::optional<double> Extended80BytesToDouble(const QByteArray &bytes) {
  if (bytes.size() != 10) return std::nullopt;
  TExtended80Bytes b{};
  std::memcpy(b.data(), bytes.constData(), 10);
  return Extended80ToDouble(b);
}
