// The calls a test program linked with zel_test_stop_at takes over from the
// C library (StopAt.h): each stops the process where its environment asks,
// then does what the C library would.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int Stopped, Asked;

// setting is "<function>:<text>" ("*" for any of the functions): whether it
// names function and one of the paths holds text.
static int Asks(const char *setting, const char *function, const char *a, const char *b) {
  if (!setting) return 0;
  const int any = strncmp(setting, "*:", 2) == 0;
  const size_t length = any ? 1 : strlen(function);
  if (!any && (strncmp(setting, function, length) != 0 || setting[length] != ':')) return 0;
  const char *text = setting + length + 1;
  return (a && strstr(a, text)) || (b && strstr(b, text));
}

// The first asked-for call stops the process (the n-th with ZEL_STOP_NTH=n);
// with ZEL_STOP_EVERY set, every one does. Each stop adds a byte to the
// file ZEL_STOP_COUNT names, so the process that lets it go on sees it stop
// again.
static void StopIfAsked(const char *variable, const char *function, const char *a, const char *b) {
  if (!Asks(getenv(variable), function, a, b)) return;
  const char *nth = getenv("ZEL_STOP_NTH");
  if (nth && __atomic_add_fetch(&Asked, 1, __ATOMIC_SEQ_CST) != atoi(nth)) return;
  if (__atomic_exchange_n(&Stopped, 1, __ATOMIC_SEQ_CST) && !getenv("ZEL_STOP_EVERY")) return;
  const char *count = getenv("ZEL_STOP_COUNT");
  if (count) {
    const int fd = open(count, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      (void)!write(fd, "s", 1);
      close(fd);
    }
  }
  raise(SIGSTOP);
}

// The C library's function of that name.
static void *Real(void **slot, const char *name) {
  void *real = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  if (!real) {
    real = dlsym(RTLD_NEXT, name);
    __atomic_store_n(slot, real, __ATOMIC_RELEASE);
  }
  return real;
}

int renameat2(int fromFolder, const char *from, int toFolder, const char *to, unsigned int flags) {
  typedef int (*TReal)(int, const char *, int, const char *, unsigned int);
  static void *slot;
  const TReal real = (TReal)Real(&slot, "renameat2");
  if ((flags & RENAME_EXCHANGE) && getenv("ZEL_NO_RENAME_EXCHANGE")) {
    errno = EINVAL;
    return -1;
  }
  StopIfAsked("ZEL_STOP_BEFORE", "renameat2", from, to);
  const int result = real(fromFolder, from, toFolder, to, flags);
  const int error = errno;
  if (result == 0) StopIfAsked("ZEL_STOP_AFTER", "renameat2", from, to);
  errno = error;
  return result;
}

int rename(const char *from, const char *to) {
  typedef int (*TReal)(const char *, const char *);
  static void *slot;
  const TReal real = (TReal)Real(&slot, "rename");
  StopIfAsked("ZEL_STOP_BEFORE", "rename", from, to);
  const int result = real(from, to);
  const int error = errno;
  if (result == 0) StopIfAsked("ZEL_STOP_AFTER", "rename", from, to);
  errno = error;
  return result;
}

int fsync(int fd) {
  typedef int (*TReal)(int);
  static void *slot;
  const TReal real = (TReal)Real(&slot, "fsync");
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  path[n > 0 ? n : 0] = '\0';
  StopIfAsked("ZEL_STOP_BEFORE", "fsync", path, NULL);
  const int result = real(fd);
  const int error = errno;
  if (result == 0) StopIfAsked("ZEL_STOP_AFTER", "fsync", path, NULL);
  errno = error;
  return result;
}

int unlink(const char *path) {
  typedef int (*TReal)(const char *);
  static void *slot;
  const TReal real = (TReal)Real(&slot, "unlink");
  StopIfAsked("ZEL_STOP_BEFORE", "unlink", path, NULL);
  const int result = real(path);
  const int error = errno;
  if (result == 0) StopIfAsked("ZEL_STOP_AFTER", "unlink", path, NULL);
  errno = error;
  return result;
}

// ZEL_WHOLE_SECOND_TIMES=1: every stat gives times in whole seconds and no
// change time of its own (the modification time stands for it), as exFAT
// through FUSE does.
static int WholeSeconds(void) {
  return getenv("ZEL_WHOLE_SECOND_TIMES") != NULL;
}

#define ZEL_COARSEN(st)            \
  do {                             \
    (st)->st_atim.tv_nsec = 0;     \
    (st)->st_mtim.tv_nsec = 0;     \
    (st)->st_ctim = (st)->st_mtim; \
  } while (0)

#define ZEL_STAT_CALL(name, params, args, buffer)           \
  int name params {                                         \
    typedef int(*TReal) params;                             \
    static void *slot;                                      \
    const int result = ((TReal)Real(&slot, #name))args;     \
    if (result == 0 && WholeSeconds()) ZEL_COARSEN(buffer); \
    return result;                                          \
  }

ZEL_STAT_CALL(stat, (const char *path, struct stat *st), (path, st), st)
ZEL_STAT_CALL(lstat, (const char *path, struct stat *st), (path, st), st)
ZEL_STAT_CALL(fstat, (int fd, struct stat *st), (fd, st), st)
ZEL_STAT_CALL(fstatat, (int dirFd, const char *path, struct stat *st, int flags), (dirFd, path, st, flags),
              st)
ZEL_STAT_CALL(stat64, (const char *path, struct stat64 *st), (path, st), st)
ZEL_STAT_CALL(lstat64, (const char *path, struct stat64 *st), (path, st), st)
ZEL_STAT_CALL(fstat64, (int fd, struct stat64 *st), (fd, st), st)
ZEL_STAT_CALL(fstatat64, (int dirFd, const char *path, struct stat64 *st, int flags),
              (dirFd, path, st, flags), st)

int statx(int dirFd, const char *path, int flags, unsigned int mask, struct statx *st) {
  typedef int (*TReal)(int, const char *, int, unsigned int, struct statx *);
  static void *slot;
  const int result = ((TReal)Real(&slot, "statx"))(dirFd, path, flags, mask, st);
  if (result == 0 && WholeSeconds()) {
    st->stx_atime.tv_nsec = 0;
    st->stx_btime.tv_nsec = 0;
    st->stx_mtime.tv_nsec = 0;
    st->stx_ctime = st->stx_mtime;
  }
  return result;
}
