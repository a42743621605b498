#include "SessionEndSignal.h"

#include <fcntl.h>
#include <unistd.h>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>

namespace {

// The pipe's write end while an object lives, else -1: all the handler reads.
std::atomic<int> gWriteEnd{-1};
struct sigaction gPrevious {};

void OnSignal(int signal) {
  const int saved = errno;
  const int fd = gWriteEnd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe already holds a signal the loop has not read: one is
    // enough.
    [[maybe_unused]] const ssize_t written = ::write(fd, &number, 1);
  }
  errno = saved;
}

}  // namespace

TSessionEndSignal::TSessionEndSignal(QObject *parent) : QObject(parent) {
  if (gWriteEnd.load() >= 0) return;
  if (::pipe2(FPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    FPipe[0] = FPipe[1] = -1;
    return;
  }
  FNotifier = new QSocketNotifier(FPipe[0], QSocketNotifier::Read, this);
  connect(FNotifier, &QSocketNotifier::activated, this, &TSessionEndSignal::Drain);
  gWriteEnd.store(FPipe[1]);
  struct sigaction action {};
  action.sa_handler = &OnSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted calls go on: the signal is only noted here.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, &gPrevious);
}

TSessionEndSignal::~TSessionEndSignal() {
  if (!FNotifier) return;
  ::sigaction(SIGTERM, &gPrevious, nullptr);
  gWriteEnd.store(-1);
  delete FNotifier;
  ::close(FPipe[0]);
  ::close(FPipe[1]);
}

void TSessionEndSignal::Drain() {
  unsigned char numbers[16];
  ssize_t n;
  while ((n = ::read(FPipe[0], numbers, sizeof numbers)) > 0)
    for (ssize_t i = 0; i < n; ++i) emit Received(numbers[i]);
}
