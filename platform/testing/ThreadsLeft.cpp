#include "ThreadsLeft.h"

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

namespace {

// Who started each thread of the process, by its id: filled in by the
// thread itself as it starts (see pthread_create below).
std::mutex GMutex;
std::map<pid_t, bool> &StartedByALibrary() {
  static auto *const started = new std::map<pid_t, bool>;  // threads may start while the statics go
  return *started;
}

// Whether a thread whose start was asked from the object at `path` is a
// library's. The suite's threads start from its own objects (the program,
// the libraries of its build), through std::thread (the C++ library) or
// through QThread (Qt's core); any other system library (the OpenMP
// runtime, Mesa, GLib, SDL, PulseAudio, Qt WebEngine's engine) starts its
// own.
bool IsLibrarysStart(const char *path) {
  if (!path || !*path) return false;
  const std::string object = path;
  const bool system = object.rfind("/usr/", 0) == 0 || object.rfind("/lib", 0) == 0;
  return system && object.find("/libstdc++.so") == std::string::npos &&
         object.find("/libQt6Core.so") == std::string::npos;
}

struct TStart {
  void *(*Routine)(void *);
  void *Argument;
  bool Library;
};

// Not instrumented: a thread cancelled by its library (a SANE backend's
// reader) is unwound past this frame without its return, and the address
// checker's marks on an instrumented frame would stay on the thread's stack,
// where the checker's own end of the thread then trips over them.
__attribute__((no_sanitize("address"))) void *StartThread(void *start) {
  const TStart what = *static_cast<TStart *>(start);
  delete static_cast<TStart *>(start);
  {
    std::lock_guard lock(GMutex);
    StartedByALibrary()[::gettid()] = what.Library;
  }
  return what.Routine(what.Argument);
}

// The thread checker's own threads, noted by StartThreadCheckersThread.
std::set<pid_t> &CheckersThreads() {
  static std::set<pid_t> threads;
  return threads;
}

// Names of the threads Qt keeps for the process; they start through
// QThread, as the suite's do.
constexpr const char *kQtThreads[] = {
    "QDBusConnection", "QXcbEventQueue",  "Thread (pooled)",
    "QNetworkAccessM", "QFileInfoGather", "QQmlThread",
};

}  // namespace

// Every thread of a test program starts here (the C++ library, Qt and the
// other libraries bind to the program's own definition, which the link
// exports): it notes who asked, then starts the thread through the next
// definition (the sanitizer's, or the C library's).
extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*routine)(void *),
                              void *argument) {
  using TCreate = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
  static const auto next = reinterpret_cast<TCreate>(dlsym(RTLD_NEXT, "pthread_create"));
  Dl_info caller{};
  const bool library = dladdr(__builtin_return_address(0), &caller) && IsLibrarysStart(caller.dli_fname);
  auto *start = new TStart{routine, argument, library};
#if defined(__SANITIZE_THREAD__)
  // The thread checker's preload (cmake/TsanCancelledThreads.c) wraps the
  // threads a SANE backend starts, known by who asks: it is told the caller
  // here, which it would otherwise take to be this function.
  using TCreateFor = int (*)(const void *, pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
  static const auto createFor = reinterpret_cast<TCreateFor>(dlsym(RTLD_DEFAULT, "ZelTsanCreateThreadFor"));
  const int result = createFor ? createFor(__builtin_return_address(0), thread, attributes, StartThread, start)
                               : next(thread, attributes, StartThread, start);
#else
  const int result = next(thread, attributes, StartThread, start);
#endif
  if (result != 0) delete start;
  return result;
}

void StartThreadCheckersThread() {
#if defined(__SANITIZE_THREAD__)
  std::set<pid_t> before;
  for (const TThreadOfProcess &thread : ThreadsOfProcess()) before.insert(thread.Id);
  std::thread([] {}).join();
  // The thread just joined went through pthread_create above and may still
  // be listed for a moment; a new thread that did not is the checker's.
  std::lock_guard lock(GMutex);
  for (const TThreadOfProcess &thread : ThreadsOfProcess())
    if (!before.count(thread.Id) && !StartedByALibrary().count(thread.Id)) CheckersThreads().insert(thread.Id);
#endif
}

bool IsLibraryThread(const TThreadOfProcess &thread) {
  {
    std::lock_guard lock(GMutex);
    const auto found = StartedByALibrary().find(thread.Id);
    if ((found != StartedByALibrary().end() && found->second) || CheckersThreads().count(thread.Id)) return true;
  }
  return std::any_of(std::begin(kQtThreads), std::end(kQtThreads),
                     [&](const char *qt) { return thread.Name == qt; });
}

std::vector<TThreadOfProcess> SuiteThreadsLeft(const std::set<pid_t> &before,
                                               std::chrono::milliseconds within, bool withProcessThreads) {
  const auto until = std::chrono::steady_clock::now() + within;
  const pid_t self = ::gettid();
  for (;;) {
    std::vector<TThreadOfProcess> left = ThreadsOfProcess();
    std::erase_if(left, [&](const TThreadOfProcess &thread) {
      return thread.Id == self || before.count(thread.Id) || IsLibraryThread(thread) ||
             (!withProcessThreads && IsProcessThread(thread.Id));
    });
    if (left.empty() || std::chrono::steady_clock::now() >= until) return left;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::chrono::milliseconds ThreadsEndWithin() {
  static const std::chrono::milliseconds within = [] {
    const char *set = std::getenv("ZEL_TEST_THREADS_END_WITHIN_MS");
    return std::chrono::milliseconds(set && *set ? std::atol(set) : 30000);
  }();
  return within;
}

std::string ThreadNames(const std::vector<TThreadOfProcess> &threads) {
  std::string names;
  for (const TThreadOfProcess &thread : threads) {
    if (!names.empty()) names += ", ";
    names += "\"" + thread.Name + "\" (" + std::to_string(thread.Id) + ")";
  }
  return names;
}

void TThreadsLeftCheck::OnTestStart(const testing::TestInfo &) {
  FBefore.clear();
  for (const TThreadOfProcess &thread : ThreadsOfProcess()) FBefore.insert(thread.Id);
}

void TThreadsLeftCheck::OnTestEnd(const testing::TestInfo &) {
  const std::vector<TThreadOfProcess> left = SuiteThreadsLeft(FBefore, ThreadsEndWithin());
  // Reported as the case's own failure: the listener runs while the case is
  // still the current one.
  if (!left.empty()) ADD_FAILURE() << "threads the case started still run after it: " << ThreadNames(left);
}
