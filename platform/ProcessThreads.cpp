/*
 * Keeps two process-wide collections behind one mutex: ids of marked threads and the callbacks
 * that end them. Marks last as long as their objects, while callbacks are removed as they run.
 * Thread names bypass both, going to the system and being read back from /proc.
 */
#include "ProcessThreads.h"

#include <dirent.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>

namespace {

std::mutex GMutex;
std::set<pid_t> &Marked() {
  static auto *const marked = new std::set<pid_t>;  // outlives the statics: marked threads may end late
  return *marked;
}
std::vector<std::function<void()>> &Ends() {
  static auto *const ends = new std::vector<std::function<void()>>;
  return *ends;
}

}  // namespace

void NameThisThread(const char *name) {
  // Zero-filled and copied one byte short, so a longer name is cut to 15 bytes and stays
  // terminated; pthread_setname_np refuses longer ones.
  char kept[16] = {};
  std::strncpy(kept, name, sizeof(kept) - 1);
  pthread_setname_np(pthread_self(), kept);
}

std::vector<TThreadOfProcess> ThreadsOfProcess() {
  std::vector<TThreadOfProcess> threads;
  DIR *const tasks = ::opendir("/proc/self/task");
  if (!tasks) return threads;
  while (const dirent *entry = ::readdir(tasks)) {
    const pid_t id = pid_t(std::strtol(entry->d_name, nullptr, 10));
    // The entries "." and ".." parse to 0 and are skipped here.
    if (id <= 0) continue;
    std::ifstream comm("/proc/self/task/" + std::to_string(id) + "/comm");
    std::string name;
    // A thread that ended meanwhile is no longer there to name.
    if (!std::getline(comm, name)) continue;
    threads.push_back({id, name});
  }
  ::closedir(tasks);
  std::sort(threads.begin(), threads.end(), [](const auto &a, const auto &b) { return a.Id < b.Id; });
  return threads;
}

TProcessThreadMark::TProcessThreadMark() : FId(::gettid()) {
  std::lock_guard lock(GMutex);
  Marked().insert(FId);
}

TProcessThreadMark::~TProcessThreadMark() {
  std::lock_guard lock(GMutex);
  Marked().erase(FId);
}

bool IsProcessThread(pid_t id) {
  std::lock_guard lock(GMutex);
  return Marked().count(id) > 0;
}

void AddProcessThreadsEnd(std::function<void()> end) {
  std::lock_guard lock(GMutex);
  Ends().push_back(std::move(end));
}

void RunProcessThreadsEnds() {
  for (;;) {
    std::function<void()> end;
    {
      // The lock covers only the removal: a callback may itself call AddProcessThreadsEnd or
      // destroy a mark without deadlock, and what it registers runs next.
      std::lock_guard lock(GMutex);
      if (Ends().empty()) return;
      end = std::move(Ends().back());
      Ends().pop_back();
    }
    end();
  }
}
