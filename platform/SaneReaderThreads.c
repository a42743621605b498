/* Many SANE backends read the scanner on a thread of their own and stop it
 * with pthread_cancel when a scan is cancelled or ends with an error, and
 * they ask for asynchronous cancellation. A thread cancelled that way can
 * stop inside malloc or free, holding its memory arena's lock for good: its
 * own exit then waits for that lock, so sane_cancel, which joins it, never
 * returns, and so does every later thread that is given the same arena.
 *
 * This definition is exported from the program (platform/CMakeLists.txt)
 * and comes before the C library's, and before a sanitizer's, so a backend
 * loaded later binds to it: a backend's request for
 * asynchronous cancellation is kept deferred. Its thread then stops at the
 * next cancellation point (the write to its pipe, a read from the device, a
 * sleep), never in the middle of the allocator. Every other caller gets
 * what it asks for. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>

#include "SaneBackendCaller.h"
#include "SaneReaderThreads.h"

typedef int (*TCancelTypeFunction)(int, int *);

__attribute__((visibility("default"))) int pthread_setcanceltype(int type, int *oldType) {
  static TCancelTypeFunction shared;
  TCancelTypeFunction real = __atomic_load_n(&shared, __ATOMIC_ACQUIRE);
  if (!real) {
    real = (TCancelTypeFunction)dlsym(RTLD_NEXT, "pthread_setcanceltype");
    __atomic_store_n(&shared, real, __ATOMIC_RELEASE);
  }
  if (type == PTHREAD_CANCEL_ASYNCHRONOUS && ZelCalledFromSaneBackend(__builtin_return_address(0)))
    type = PTHREAD_CANCEL_DEFERRED;
  return real(type, oldType);
}

int ZelSaneReaderThreadsGuarded(void) {
  return dlsym(RTLD_DEFAULT, "pthread_setcanceltype") == (void *)&pthread_setcanceltype;
}
