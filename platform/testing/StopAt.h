#pragma once
// For tests that kill a writer at a chosen step of its work. A test program
// linked with zel_test_stop_at (an object library, so that its rename,
// renameat2, unlink and fsync take the place of the C library's) stops
// itself with SIGSTOP when its environment says so:
//   ZEL_STOP_BEFORE=<function>:<text>  before the first call of rename,
//                                      renameat2, unlink or fsync one of
//                                      whose paths holds text
//   ZEL_STOP_AFTER=<function>:<text>   just after such a call
//   ZEL_STOP_EVERY=1                   at every such call, not only the
//                                      first
//   ZEL_STOP_NTH=<n>                   at the n-th such call only
// (<function> "*" stands for any of them; the path of fsync is the one
// /proc gives its descriptor), and
//   ZEL_NO_RENAME_EXCHANGE=1           makes RENAME_EXCHANGE fail with
//                                      EINVAL, as file systems that cannot
//                                      swap two files do (exFAT, NFS),
//   ZEL_WHOLE_SECOND_TIMES=1           makes every stat give whole seconds
//                                      and the modification time for the
//                                      change time (exFAT through FUSE).
//
// TStoppedChild runs the current test case again in a process of its own
// with such an environment: there the case does the writer's work (Inside()
// is true); the first process waits until the writer has stopped, looks,
// and kills it with SIGKILL, or lets it go on (to its end, or to its next
// stop where it stops at every such call). The writer's temporary
// folder is one the first process makes and removes, so the folders the
// case makes in the writer do not outlive its kill.
//
//   TEST(Suite, Case) {
//     if (TStoppedChild::Inside()) { ...the write...; return; }
//     TStoppedChild writer;
//     ASSERT_TRUE(writer.Start({{"ZEL_STOP_AFTER", "renameat2:~replacing-"}}));
//     ...look...
//     writer.Kill();
//   }

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

class TStoppedChild {
 public:
  TStoppedChild() = default;
  ~TStoppedChild();
  TStoppedChild(const TStoppedChild &) = delete;
  TStoppedChild &operator=(const TStoppedChild &) = delete;

  // True in the process that a TStoppedChild started for the current case.
  static bool Inside();
  // Starts the current case again with the environment extended by
  // settings; true once it has stopped itself, false when it ended or did
  // not stop within the deadline (Output() tells why).
  bool Start(const QList<QPair<QString, QString>> &settings);
  // Kills the stopped writer (SIGKILL) and waits for its end.
  void Kill();
  // Lets the stopped writer go on (SIGCONT), past any later stops, and
  // waits for its end; true when it passed.
  bool Finish();
  // Lets the stopped writer go on (SIGCONT) to its next stop (with
  // ZEL_STOP_EVERY); true once it has stopped there, false when it ended.
  bool Continue();
  QByteArray Output();

 private:
  int Stops() const;

  QProcess FProcess;
  std::unique_ptr<QTemporaryDir> FTemp;  // the writer's temporary folder
  QString FStops;                        // a byte for each stop of the writer
};
