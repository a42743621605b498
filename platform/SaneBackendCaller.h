#pragma once
/* Whether a code address lies in a SANE backend, a library named libsane-*.
 * Shared by the programs' rule for the backends' threads
 * (SaneReaderThreads.c) and the ThreadSanitizer preload
 * (cmake/TsanCancelledThreads.c); both need _GNU_SOURCE for dladdr. */
#include <dlfcn.h>
#include <string.h>

static inline int ZelCalledFromSaneBackend(const void *caller) {
  Dl_info info;
  if (!caller || !dladdr(caller, &info) || !info.dli_fname) return 0;
  const char *base = strrchr(info.dli_fname, '/');
  base = base ? base + 1 : info.dli_fname;
  return strncmp(base, "libsane-", 8) == 0;
}
