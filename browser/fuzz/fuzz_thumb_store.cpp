// Thumbnail stores (".album") from anywhere, read as the list reads them:
// the file parsed, each entry checked against the file it claims, and its
// JPEG decoded the way a request for the item's thumbnail decodes it. A
// store written and read back gives the same entries.

#include <climits>

#include "U_ListRequestThread.h"
#include "U_ThumbnailStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
  QString problem;
  const TThumbStore store = ParseThumbStore(bytes, &problem);
  int decoded = 0;
  for (auto it = store.constBegin(); it != store.constEnd(); ++it) {
    const TStoredThumb &t = it.value();
    if (t.Recorded.width() < 0 || t.Recorded.height() < 0) __builtin_trap();
    for (const qint64 ms : {t.MTimeMs, qint64(0), LLONG_MAX, LLONG_MIN})
      (void)StoredThumbIsValid(t, ms, t.Size);
    // Decoding is what costs: a few entries per input.
    if (decoded++ >= 4) continue;
    TThumbRequest request;
    request.Stored = t.Jpeg;
    request.StoredRecorded = t.Recorded;
    // No path and no desktop source: when the stored JPEG fails, the loaders
    // that come next read nothing.
    request.Source = tsCannotExtract;
    const TThumbResult result = MakeThumbnail(request, {});
    const QImage &image = result.Image;
    if (result.FromStore && (image.isNull() || image.width() > 4096 || image.height() > 4096)) __builtin_trap();
  }
  if (store.isEmpty()) return 0;
  const QByteArray written = WriteThumbStore(store);
  QString again;
  const TThumbStore back = ParseThumbStore(written, &again);
  if (!again.isEmpty() || back.size() != store.size()) __builtin_trap();
  for (auto it = store.constBegin(); it != store.constEnd(); ++it) {
    const auto found = back.constFind(it.key());
    if (found == back.constEnd() || found->MTimeMs != it->MTimeMs || found->Size != it->Size ||
        found->Recorded != it->Recorded || found->Jpeg != it->Jpeg)
      __builtin_trap();
  }
  return 0;
}
