#pragma once
// One instance of a program per user: the first start listens on a local
// socket, a second start hands its arguments to it and ends.
//
// The socket is a file in $XDG_RUNTIME_DIR when that is a private folder of
// the user's (else in a 0700 folder of the user's in the temporary folder),
// never in the abstract namespace, which has no permissions; the socket file
// itself is 0600. Each end also asks the kernel who the other is
// (SO_PEERCRED) and deals only with the same user. Deciding whether to
// connect or to listen happens under a named lock, so two simultaneous
// starts make one instance; a socket left by a killed instance refuses the
// connection and is replaced.
//
// Wire format: the second start sends one QDataStream frame (a QStringList of
// its arguments, values made absolute against its working folder); the
// first answers "OK" once it has the frame. The first holds at most eight
// connections at once (a new one takes the place of the oldest), each for
// 10 s and a frame of 1 MB at most. A frame is read by its counts weighed
// against those bytes: one that announces more strings, or a longer string,
// than they could hold is dropped unanswered (and OnFrameRefused says so),
// and nothing is allocated for what it announces.
//
// Hand-overs that come while the GUI is busy wait for it, merged: the GUI
// gets the newest one only (a burst of starts would otherwise keep it busy
// opening folders no one still wants, and a close queued behind them would
// wait as long). Close ends the listening, and whatever still waits is
// dropped: a start from then on is an instance of its own.
//
// Thread contract: Claim, Close and the destructor run on the GUI thread.
// The listening socket lives on a thread of its own, so a second start is
// answered even while the first is still building its windows;
// ArgumentsReceived is emitted on the GUI thread.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class TInstanceServer;

class TInstanceLink : public QObject {
  Q_OBJECT
 public:
  enum TRole {
    IR_FIRST,        // this process is the instance; it listens now
    IR_HANDED_OVER,  // another instance has the arguments: end with 0
    IR_NO_ANSWER,    // another instance took the connection but did not answer
    IR_ALONE,        // no socket could be had (or another user holds it): run without hand-over
  };

  // name: the program's ("Lumivue"); the socket is "<name in lower case>.socket".
  explicit TInstanceLink(const QString &name, QObject *parent = nullptr);
  ~TInstanceLink() override;

  // Connects to a running instance and hands it the arguments, or becomes
  // the instance. answerTimeoutMs bounds the wait for the answer.
  TRole Claim(const QStringList &arguments, const QString &workingFolder, int answerTimeoutMs = 5000);
  QString Error() const { return FError; }
  // Told why a hand-over's frame was dropped (one line, for the log). Set
  // before Claim; runs on the link's own thread.
  std::function<void(const QString &)> OnFrameRefused;
  // Claim for a program's start, against the working folder, saying on
  // standard error what kept the hand-over from happening. Answers -1 when
  // this process goes on (as the instance, or alone), else the exit status
  // to end with at once: 0 once the running instance has the arguments, 1
  // when it did not answer.
  int ClaimAtStart(const QStringList &arguments);

  // Stops listening (the socket file goes) and drops the hand-overs still
  // waiting: for a program that is closing. Nothing is emitted afterwards.
  void Close();
  // Hand-overs that were merged into a newer one, so far.
  int MergedCount() const;

  // The socket file; empty when no safe folder exists for it.
  static QString SocketPath(const QString &name);
  // The arguments as handed over: values made absolute, switches kept.
  static QStringList AbsoluteArguments(const QStringList &arguments, const QString &workingFolder);

 signals:
  void ArgumentsReceived(const QStringList &arguments);

 private:
  // From the server's thread: keeps the newest arguments, and asks the GUI
  // thread for one delivery unless one is asked already.
  void Keep(const QStringList &arguments);
  void Deliver();

  QString FName;
  QThread FThread;
  TInstanceServer *FServer = nullptr;  // lives on FThread
  QString FError;
  // The hand-over waiting for the GUI thread, under FWaitingLock.
  mutable std::mutex FWaitingLock;
  std::optional<QStringList> FWaiting;
  bool FDeliveryAsked = false;
  bool FClosed = false;
  int FMerged = 0;
};
