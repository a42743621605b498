#pragma once
// Private folders for one test process. ctest runs every case in a process
// of its own, many at once: with a home, settings, data, cache and runtime
// folders of its own, no case sees a file another case wrote (the runtime
// folder is where the suite's cross-process locks, sockets and hand-over
// files live). The folders are made under the temporary folder with a short
// name, so socket paths stay far below their length limit, and removed when
// the object goes. A test program started by a test keeps the folders its
// parent gave it, so the two can share files on purpose.

#include <QByteArray>
#include <QString>

class TPrivateFolders {
 public:
  TPrivateFolders();
  ~TPrivateFolders();
  TPrivateFolders(const TPrivateFolders &) = delete;
  TPrivateFolders &operator=(const TPrivateFolders &) = delete;

  // The folder that holds the others; empty in a child that kept its parent's.
  QString Root() const { return QString::fromLocal8Bit(FRoot); }

  // Names the environment variable that marks a process whose folders are set.
  static constexpr const char *kMarker = "ZEL_TEST_PRIVATE_FOLDERS";

 private:
  QByteArray FRoot;
};
