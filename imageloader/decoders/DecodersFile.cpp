// The buffered stream over the program's reader (DecodersInternal.h).

#include "DecodersInternal.h"

namespace zel_decoders {

bool TBufferedFile::Fill(int64_t offset) {
  if (offset >= Size() || FReader.Stopped()) return false;
  if (!FData) FData.reset(new uint8_t[size_t(BufferBytes())]);
  // Windows lie at multiples of the buffer's size, so reads that go back and
  // forth over a region read it once (a file smaller than the buffer, once
  // in all).
  FStart = offset - offset % BufferBytes();
  FFilled =
      std::max<int64_t>(FReader.ReadAt(FStart, FData.get(), std::min(BufferBytes(), Size() - FStart)), 0);
  return FStart + FFilled > offset;
}

int64_t TBufferedFile::Read(void *data, int64_t size) {
  auto *out = static_cast<uint8_t *>(data);
  int64_t done = 0;
  while (done < size) {
    if (FPosition < FStart || FPosition >= FStart + FFilled) {
      // A read of more than the buffer holds goes straight to the file.
      if (size - done >= BufferBytes()) {
        const int64_t got = FPosition < Size() ? FReader.ReadAt(FPosition, out + done, size - done) : 0;
        if (got <= 0) break;
        FPosition += got;
        done += got;
        continue;
      }
      if (!Fill(FPosition)) break;
    }
    const int64_t n = std::min(size - done, FStart + FFilled - FPosition);
    std::memcpy(out + done, FData.get() + (FPosition - FStart), size_t(n));
    FPosition += n;
    done += n;
  }
  return done;
}

}  // namespace zel_decoders
