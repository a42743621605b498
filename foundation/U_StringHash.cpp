#include "U_StringHash.h"

#include <cstring>

namespace {
inline uint32_t Rot(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

inline void Mix(uint32_t &a, uint32_t &b, uint32_t &c) {
  a -= c; a ^= Rot(c, 4);  c += b;
  b -= a; b ^= Rot(a, 6);  a += c;
  c -= b; c ^= Rot(b, 8);  b += a;
  a -= c; a ^= Rot(c, 16); c += b;
  b -= a; b ^= Rot(a, 19); a += c;
  c -= b; c ^= Rot(b, 4);  b += a;
}

inline void Final(uint32_t &a, uint32_t &b, uint32_t &c) {
  c ^= b; c -= Rot(b, 14);
  a ^= c; a -= Rot(c, 11);
  b ^= a; b -= Rot(a, 25);
  c ^= b; c -= Rot(b, 16);
  a ^= c; a -= Rot(c, 4);
  b ^= a; b -= Rot(a, 14);
  c ^= b; c -= Rot(b, 24);
}

// Little-endian word of up to 4 bytes, missing bytes as zero.
inline uint32_t Word(const uint8_t *p, size_t n) {
  uint32_t w = 0;
  for (size_t i = 0; i < n && i < 4; ++i) w |= uint32_t(p[i]) << (8 * i);
  return w;
}
}  // namespace

// clang-format off
uint32_t Lookup3Hash(const void *data, size_t length, uint32_t seed) {
  const uint8_t *k = static_cast<const uint8_t *>(data);
  uint32_t a, b, c;
  a = b = c = 0xdeadbeefu + static_cast<uint32_t>(length) + seed;
  while (length > 12) {
    a += Word(k, 4); b += Word(k + 4, 4); c += Word(k + 8, 4);
    Mix(a, b, c);
    length -= 12;
    k += 12;
  }
  if (length == 0) return c;
  // The last block, 1 to 12 bytes, is added with its missing bytes as zero.
  a += Word(k, length);
  if (length > 4) b += Word(k + 4, length - 4);
  if (length > 8) c += Word(k + 8, length - 8);
  Final(a, b, c);
  return c;
}
// clang-format on

uint32_t StringHash(const QString &text, uint32_t seed) {
  // QString holds UTF-16 in host order; the hash is defined on little-endian
  // bytes, which x86-64 already is, but spell it out for other hosts.
  QByteArray bytes(text.size() * 2, Qt::Uninitialized);
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t u = text[i].unicode();
    bytes[2 * i] = static_cast<char>(u & 0xff);
    bytes[2 * i + 1] = static_cast<char>(u >> 8);
  }
  return Lookup3Hash(bytes.constData(), static_cast<size_t>(bytes.size()), seed);
}
