#pragma once
// Small shared helpers: alignment and memory comparison. Plain C++ so the
// imaging code can use them.

#include <cstddef>
#include <cstdint>
#include <cstring>

// Value rounded up to a multiple of Align (a power of two).
constexpr int AlignUp(int Value, int Align) { return (Value + Align - 1) & -Align; }

// 64-bit form: the carry reaches the high word.
constexpr int64_t AlignUp64(int64_t Value, uint32_t Align) {
  return int64_t((uint64_t(Value) + Align - 1) & ~uint64_t(Align - 1));
}

// True when the first Length bytes at A and B are equal; Length 0 gives true.
inline bool SameMemory(const void *A, const void *B, size_t Length) {
  return Length == 0 || std::memcmp(A, B, Length) == 0;
}
