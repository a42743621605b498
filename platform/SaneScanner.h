#pragma once
// A scanner reached through SANE (libsane, loaded on the first request),
// without any window.
//
// Thread contract: SANE is not thread-safe, and sane_init and the device
// search can take seconds, so every SANE call is made on this object's own
// worker thread, which starts with the first request (never at program
// start) and calls sane_exit as it ends. ListDevices, Scan and Cancel may be
// called from any thread and return at once. The signals are emitted on the
// worker thread: receivers living on the GUI thread get them queued. Cancel
// only raises a flag; the worker reads it between two reads and calls
// sane_cancel itself. The destructor cancels, ends the worker and joins it.

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "TBitmap32.h"

struct TSaneDevice {
  QString Name;  // what sane_open takes, e.g. "test:0"
  QString Vendor;
  QString Model;
  QString Type;
  // "Vendor Model (name)" for lists.
  QString Caption() const;
};

// Option name and value as text, applied in order before the scan: "yes"
// and "no" for switches, numbers in the C locale, other values verbatim.
using TSaneOptions = QList<QPair<QString, QString>>;

enum class TScanResult { srDone, srCancelled, srFailed };

// One frame as SANE delivers it. Format holds SANE_Frame's value: 0 gray,
// 1 RGB, 2 red, 3 green, 4 blue.
struct TSaneFrame {
  int Format = 0;
  int Depth = 8;
  int PixelsPerLine = 0;
  int BytesPerLine = 0;
  QByteArray Data;
};

// Frames of one picture into an opaque 32-bit bitmap: one gray or RGB
// frame, or a red, a green and a blue frame in any order. Depth 1 (gray:
// a set bit is black; colour: a set bit is full intensity) and 16 (the
// machine's byte order; the high byte is kept) become 8 bits. The height is
// the number of whole lines received, so an unknown line count needs
// nothing more. Answers false with a reason for shapes it cannot take.
bool SaneFramesToBitmap(const std::vector<TSaneFrame> &frames, TBitmap32 &bitmap, QString *error = nullptr);

class TSaneScanner : public QObject {
  Q_OBJECT
 public:
  explicit TSaneScanner(QObject *parent = nullptr);
  ~TSaneScanner() override;

  // Asks SANE for its devices (local ones and those of the network
  // backend): DevicesListed follows.
  void ListDevices();
  // Scans one picture from device with options: ScanProgress, then
  // ScanFinished.
  void Scan(const QString &device, const TSaneOptions &options = {});
  // Stops the scan under way, if any: it ends with srCancelled.
  void Cancel();
  // A request is queued or running.
  bool Busy() const { return FPending.load() > 0; }

  // Loads SANE's library (libsane.so.1, from the system's library folders)
  // on the first call; any thread. False with the reason when it cannot be
  // loaded: every request then fails with that reason. A caller may ask
  // first, to say so before it asks for devices.
  static bool LoadSane(QString *error = nullptr);
  // The backends' reader threads stop only at cancellation points in this
  // program (SaneReaderThreads.c): a cancel never leaves one holding the
  // allocator's lock.
  static bool ReaderThreadsGuarded();

 signals:
  void DevicesListed(const QList<TSaneDevice> &devices, const QString &error);
  // Percent of the data read, when the line count is known.
  void ScanProgress(int percent);
  void ScanFinished(std::shared_ptr<const TBitmap32> picture, TScanResult result, const QString &message);

 private:
  void Post(std::function<void()> job);
  void Run();
  // Worker thread only.
  bool EnsureInit(QString *error);
  void DoList();
  void DoScan(const QString &device, const TSaneOptions &options);

  std::thread FThread;
  std::mutex FLock;
  std::condition_variable FWake;
  std::deque<std::function<void()>> FJobs;
  bool FStop = false;
  std::atomic<int> FPending{0};
  std::atomic<bool> FCancel{false};
  bool FInitialized = false;  // worker thread only
};

Q_DECLARE_METATYPE(TSaneDevice)
Q_DECLARE_METATYPE(TScanResult)
