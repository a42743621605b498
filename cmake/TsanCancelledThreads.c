// Preloaded with TsanSeparateChildren.c into the test programs of the
// ThreadSanitizer build. SANE backends read the scanner on a thread of their
// own and end it with pthread_cancel when a scan is cancelled or a frame
// ends. The backends are not built for the checker, so each call they make
// through one of the checker's hooks (write, read, usleep...) opens an
// "ignore" that the hook closes as it returns. A thread cancelled inside such
// a call never returns from it, and the checker stops the whole program
// when the thread ends ("thread finished with ignores enabled").
//
// The programs themselves keep those threads' cancellation deferred (the
// backends ask for asynchronous cancellation; platform/SaneReaderThreads.c),
// so a thread can only be cancelled at a cancellation point, and each one
// the backends reach is a call through one of the checker's hooks: exactly
// one ignore is open then. A cleanup handler closes it when the thread is cancelled; a
// thread that returns or calls pthread_exit has none open and is left alone.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "SaneBackendCaller.h"

typedef int (*TCreateFunction)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
typedef void (*TExitFunction)(void *);
typedef void (*TAnnotateFunction)(const char *, int);

struct TBackendThread {
  void *(*Routine)(void *);
  void *Argument;
};

static __thread int FBackendThread;  // this thread was started by a SANE backend
static __thread int FExiting;        // and ends through pthread_exit

static void CloseIgnoreOfCancelledCall(void *unused) {
  (void)unused;
  if (FExiting) return;
  TAnnotateFunction end = (TAnnotateFunction)dlsym(RTLD_DEFAULT, "AnnotateIgnoreWritesEnd");
  if (end) end(__FILE__, __LINE__);
}

static void *StartBackendThread(void *p) {
  struct TBackendThread thread = *(struct TBackendThread *)p;
  free(p);
  FBackendThread = 1;
  void *result;
  pthread_cleanup_push(CloseIgnoreOfCancelledCall, NULL);
  result = thread.Routine(thread.Argument);
  pthread_cleanup_pop(0);
  return result;
}

// A backend's thread is known by who asks for it. The test programs define
// pthread_create themselves (platform/testing/ThreadsLeft.cpp), ahead of
// this definition, so here their own definition would be the one asking:
// they start every thread through this entry instead, naming their caller.
__attribute__((visibility("default"))) int ZelTsanCreateThreadFor(const void *caller, pthread_t *id,
                                                                  const pthread_attr_t *attr,
                                                                  void *(*routine)(void *), void *arg) {
  static TCreateFunction shared;  // threads of any library may be the first to ask
  TCreateFunction real = __atomic_load_n(&shared, __ATOMIC_ACQUIRE);
  if (!real) {
    real = (TCreateFunction)dlsym(RTLD_NEXT, "pthread_create");
    __atomic_store_n(&shared, real, __ATOMIC_RELEASE);
  }
  if (!ZelCalledFromSaneBackend(caller)) return real(id, attr, routine, arg);
  struct TBackendThread *thread = malloc(sizeof *thread);
  if (!thread) return EAGAIN;
  thread->Routine = routine;
  thread->Argument = arg;
  const int error = real(id, attr, StartBackendThread, thread);
  if (error) free(thread);
  return error;
}

int pthread_create(pthread_t *id, const pthread_attr_t *attr, void *(*routine)(void *), void *arg) {
  return ZelTsanCreateThreadFor(__builtin_return_address(0), id, attr, routine, arg);
}

void pthread_exit(void *result) {
  static TExitFunction real;
  if (!real) real = (TExitFunction)dlsym(RTLD_NEXT, "pthread_exit");
  if (FBackendThread) FExiting = 1;
  real(result);
  __builtin_unreachable();
}
