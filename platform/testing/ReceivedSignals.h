#pragma once
// A signal's emissions as the GUI thread receives them.
//
// QSignalSpy records on the thread that emits: a signal a worker raises on
// its own thread would be appended there while the test reads the list on
// the GUI thread. TReceivedSignals lives on the thread that makes it (the
// test's GUI thread) and is connected the way a window's own slots are, so a
// signal from a worker reaches it queued, one from the GUI thread at once.

#include <QList>
#include <QObject>
#include <QTest>
#include <QVariant>
#include <type_traits>

class TReceivedSignals : public QObject {
 public:
  template <class Sender, class... Args>
  TReceivedSignals(const Sender *sender, void (Sender::*signal)(Args...)) {
    connect(
        sender, signal, this,
        [this](Args... args) { FReceived.push_back({QVariant::fromValue(std::decay_t<Args>(args))...}); },
        Qt::QueuedConnection);
  }
  qsizetype count() const { return FReceived.size(); }
  bool isEmpty() const { return FReceived.isEmpty(); }
  const QVariantList &operator[](qsizetype i) const { return FReceived[i]; }
  // Waits until one more arrives than there were on the call, at most ms.
  bool wait(int ms) {
    const qsizetype before = FReceived.size();
    return QTest::qWaitFor([&] { return FReceived.size() > before; }, ms);
  }

 private:
  QList<QVariantList> FReceived;
};
