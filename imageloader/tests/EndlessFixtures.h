#pragma once
// Files whose decode never ends, made at test time: what the loaders,
// Lumivue's list and Slidora do with one shows whether a file can hold them.

#include <QByteArray>
#include <cstdint>

namespace endless {

inline QByteArray BigEndian32(uint32_t v) {
  const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  return QByteArray(bytes, 4);
}

// A PNG-style chunk: length, type, payload and the CRC of type and payload.
inline QByteArray Chunk(const char *type, const QByteArray &payload) {
  const QByteArray body = QByteArray(type) + payload;
  uint32_t crc = 0xFFFFFFFFu;
  for (const char c : body) {
    crc ^= uint8_t(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return BigEndian32(uint32_t(payload.size())) + body + BigEndian32(~crc);
}

// An MNG file of one pixel whose LOOP never runs out (an iteration count of
// 0x7FFFFFFF means "for ever") and holds no frame: a reader that plays the
// animation to reach its first frame never gets there. 90 bytes.
inline QByteArray Mng() {
  QByteArray mhdr = BigEndian32(1) + BigEndian32(1) + BigEndian32(1000);
  for (int i = 0; i < 4; ++i) mhdr += BigEndian32(0);
  return QByteArray("\x8AMNG\r\n\x1A\n", 8) + Chunk("MHDR", mhdr) +
         Chunk("LOOP", QByteArray(1, '\0') + BigEndian32(0x7FFFFFFF)) + Chunk("ENDL", QByteArray(1, '\0')) +
         Chunk("MEND", {});
}

}  // namespace endless
