/*
 * A single-shot timer restarted by Poke trims glibc's heap on expiry, counting every expiry, even
 * one where nothing could be released.
 */
#include "U_HeapTrim.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

bool ReleaseFreeHeapMemory() {
#if defined(__GLIBC__)
  return malloc_trim(0) != 0;
#else
  return false;
#endif
}

THeapTrimmer::THeapTrimmer(int quietMs, QObject *parent) : QObject(parent) {
  FQuiet.setSingleShot(true);
  FQuiet.setInterval(quietMs);
  connect(&FQuiet, &QTimer::timeout, this, [this] {
    ReleaseFreeHeapMemory();
    ++FReleases;
  });
}

void THeapTrimmer::Poke() {
  FQuiet.start();
}
