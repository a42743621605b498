/*
 * Checks the conversion between double and the ten-byte x87 extended format in both directions.
 * Expected results come from bytes worked out by hand and from the machine's own long double, and
 * malformed encodings must yield no value. Results are mostly compared as bytes, because == would
 * take -0.0 for 0.0.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "U_Extended80.h"

namespace {

QByteArray Hex(const char *text) {
  return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

}  // namespace

TEST(Extended80, BytesWorkedOutByHand) {
  struct Case {
    double value;
    const char *bytes;  // little-endian, mantissa first
  };
  // The last two bytes hold the sign and an exponent biased by 16383, the eight before them a
  // mantissa with an explicit integer bit. 60 is 1.875 * 2^5: the exponent is 16388 = 0x4004,
  // stored as 04 40, and the top mantissa byte is F0.
  const Case cases[] = {
      {60.0, "00 00 00 00 00 00 00 F0 04 40"},
      {0.0, "00 00 00 00 00 00 00 00 00 00"},
      {-0.0, "00 00 00 00 00 00 00 00 00 80"},
      {1.0, "00 00 00 00 00 00 00 80 FF 3F"},
      {-2.5, "00 00 00 00 00 00 00 A0 00 C0"},
      {0.1, "00 D0 CC CC CC CC CC CC FB 3F"},
      {std::numeric_limits<double>::infinity(), "00 00 00 00 00 00 00 80 FF 7F"},
      {-std::numeric_limits<double>::infinity(), "00 00 00 00 00 00 00 80 FF FF"},
      {std::numeric_limits<double>::denorm_min(), "00 00 00 00 00 00 00 80 CD 3B"},
      {DBL_MAX, "00 F8 FF FF FF FF FF FF FE 43"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(DoubleToExtended80Bytes(c.value).toHex(' '), Hex(c.bytes).toHex(' ')) << c.value;
    const auto back = Extended80BytesToDouble(Hex(c.bytes));
    ASSERT_TRUE(back.has_value()) << c.value;
    EXPECT_EQ(std::memcmp(&*back, &c.value, sizeof(double)), 0) << c.value;
  }
}

// The machine's own long double is the x87 format on x86-64: the codec must
// agree with it both ways, including the rounding of the narrowing direction.
TEST(Extended80, AgreesWithTheMachinesLongDouble) {
  static_assert(LDBL_MANT_DIG == 64, "x87 extended expected on this machine");
  const double samples[] = {
      60.0,  0.0, 1e-310, 5e-324, 1.0 / 3.0, -123456.789, 1e308, 2.2250738585072014e-308, 3.141592653589793,
      7.0e-5};
  for (double d : samples) {
    const long double ld = d;
    // Only ten bytes carry the value; the rest of a long double is padding with no defined
    // content.
    EXPECT_EQ(std::memcmp(DoubleToExtended80(d).data(), &ld, 10), 0) << d;
  }
  // Extended values that are no double round to the nearest one, ties to even.
  const long double wide[] = {1.0L / 3.0L,
                              2.0L / 3.0L,
                              1e4000L,
                              -1e-4000L,
                              1e-320L,
                              0.1L,
                              1.0L + 0x1p-53L,
                              1.0L + 0x1p-53L + 0x1p-63L,
                              1.0L + 3 * 0x1p-53L,
                              0x1.fffffffffffffffep1023L};
  for (long double v : wide) {
    TExtended80Bytes b{};
    std::memcpy(b.data(), &v, 10);
    const auto d = Extended80ToDouble(b);
    ASSERT_TRUE(d.has_value());
    const double expected = static_cast<double>(v);
    EXPECT_EQ(std::memcmp(&*d, &expected, sizeof(double)), 0) << double(v);
  }
}

TEST(Extended80, RefusesWhatTheProcessorRefuses) {
  const char *bad[] = {
      "00 00 00 00 00 00 00 70 FF 3F",  // unnormal: no integer bit
      "00 00 00 00 00 00 00 80 00 00",  // pseudo-denormal
      "00 00 00 00 00 00 00 00 FF 7F",  // pseudo-infinity
  };
  for (const char *b : bad) EXPECT_FALSE(Extended80BytesToDouble(Hex(b)).has_value()) << b;
  // The length must be exactly ten: nine or eleven zero bytes are refused, while ten of them are
  // 0.0.
  EXPECT_FALSE(Extended80BytesToDouble(QByteArray(9, 0)).has_value());
  EXPECT_FALSE(Extended80BytesToDouble(QByteArray(11, 0)).has_value());
  const auto nan = Extended80BytesToDouble(Hex("00 00 00 00 00 00 00 C0 FF 7F"));
  ASSERT_TRUE(nan.has_value());
  // Tested with isnan because a NaN equals nothing, itself included.
  EXPECT_TRUE(std::isnan(*nan));
}
