// Preloaded into the test programs of the ThreadSanitizer build (the tsan
// test preset sets LD_PRELOAD). Qt starts a child program with
// clone(CLONE_VM | CLONE_VFORK): the child runs in its parent's memory until
// it executes the program, and its calls through the checker's hooks there
// change the parent's checker state, which afterwards no longer sees the
// starting thread's locking and reports false races. Started without those
// two flags, the child has a copy of the memory, as after fork(), and the
// parent's state stays its own.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sched.h>
#include <stdarg.h>
#include <sys/types.h>

typedef int (*TCloneFunction)(int (*)(void *), void *, int, void *, ...);

int clone(int (*fn)(void *), void *stack, int flags, void *arg, ...) {
  static TCloneFunction real;
  if (!real) real = (TCloneFunction)dlsym(RTLD_NEXT, "clone");
  va_list more;
  va_start(more, arg);
  pid_t *parentTid = va_arg(more, pid_t *);
  void *tls = va_arg(more, void *);
  pid_t *childTid = va_arg(more, pid_t *);
  va_end(more);
  if ((flags & CLONE_VM) && (flags & CLONE_VFORK) && !(flags & CLONE_THREAD))
    flags &= ~(CLONE_VM | CLONE_VFORK);
  return real(fn, stack, flags, arg, parentTid, tls, childTid);
}
