#pragma once
// The 32-bit text hash behind the validation keys of translations: Bob
// Jenkins' lookup3 (hashlittle) over the text's UTF-16 little-endian bytes.
// Pure functions; any thread may call them.

#include <QString>
#include <cstddef>
#include <cstdint>

// lookup3's hashlittle over raw bytes, the seed entering as its initval.
uint32_t Lookup3Hash(const void *data, size_t length, uint32_t seed);

uint32_t StringHash(const QString &text, uint32_t seed);
