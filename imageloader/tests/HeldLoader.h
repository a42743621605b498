#pragma once
// Test loaders whose decodes take as long as the test wants.
//
// A loader of ".held" files whose every decode stops at a gate until the
// test opens it, paying no heed to the cancel flag (as the decoders of Qt's
// plugins and of the other libraries cannot): a decode of a huge or hostile
// picture that runs as long as the test wants. What a program does meanwhile
// shows whether it waits for the decode. Its metadata reads (the picture's
// size) answer at once. The gate outlives the loader, so a decode left to
// end alone never reaches a test that has ended.

#include <QFile>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "AbandonableCall.h"
#include "U_ZELMetaData.h"
#include "ZELImageLoader.h"

struct THeldGate {
  std::mutex Mutex;
  std::condition_variable Changed;
  int Arrived = 0, Left = 0;
  bool Open = false;

  // A decode: arrives, waits until the gate opens (or two minutes pass, so
  // a failed test still ends), leaves.
  void Pass() {
    std::unique_lock lock(Mutex);
    ++Arrived;
    Changed.notify_all();
    Changed.wait_for(lock, std::chrono::minutes(2), [&] { return Open; });
    ++Left;
    Changed.notify_all();
  }
  // Opens the gate and waits (up to a minute) until every decode that
  // reached it has left, and every call left behind has ended.
  bool ReleaseAll() {
    std::unique_lock lock(Mutex);
    Open = true;
    Changed.notify_all();
    const bool left = Changed.wait_for(lock, std::chrono::minutes(1), [&] { return Left == Arrived; });
    lock.unlock();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (AbandonableCallsRunning() > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return left && AbandonableCallsRunning() == 0;
  }
  // Waits (up to timeoutMs) until `count` decodes have reached the gate.
  bool WaitForArrivals(int count, int timeoutMs = 30000) {
    std::unique_lock lock(Mutex);
    return Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return Arrived >= count; });
  }
  int Waiting() {
    std::lock_guard lock(Mutex);
    return Arrived - Left;
  }
};

class THeldLoader : public TZELImageLoader {
 public:
  explicit THeldLoader(std::shared_ptr<THeldGate> gate) : FGate(std::move(gate)) {}

  bool IsValidFormat(const QString &filename) override { return HasFileExtension(filename, {".held"}); }
  E_LOAD_RESULT LoadFromValidFile(TBitmap32 &bitmap, const QString &, E_LOAD_MODE) override {
    const std::shared_ptr<THeldGate> gate = FGate;
    gate->Pass();
    bitmap.SetSize(8, 8);
    bitmap.Clear(0xFF808080u);
    return LOAD_SUCCESS;
  }
  E_LOAD_RESULT LoadMetaDataFromValidFile(TZELMetaData &meta, const QString &filename,
                                          TMetaDataType &kinds) override {
    TZELImageLoader::LoadMetaDataFromValidFile(meta, filename, kinds);
    meta.ImageData().FWidth = meta.ImageData().FHeight = 8;
    kinds &= TMetaDataType(~mtImage);
    return kinds ? LOAD_INCOMPLETE : LOAD_SUCCESS;
  }

 private:
  std::shared_ptr<THeldGate> FGate;
};

// A loader of ".paced" files whose decode takes as long as the file says,
// telling its progress as a decoder does (a row at a time,
// ReportCallProgress), or making none; it stops when its call is given up.
// The file is one line of words:
//   progress MS [W H [RRGGBB]]  rows for MS milliseconds, then a picture of
//                               W x H (64 x 48) in that colour (grey);
//   stall [W H [RRGGBB]]        the same row over and over until given up
//                               (or two minutes pass, so a failed test ends);
//   stall-once [W H [RRGGBB]]   the first decode of the file in this loader
//                               stalls, the next ones deliver at once;
//   wait MS [W H [RRGGBB]]      waits MS milliseconds for work not its own
//                               (TCallWaiting: another decode's lock), then
//                               delivers at once.
// Its metadata reads answer the size at once, unless a second line paces
// them too:
//   meta progress MS            rows for MS milliseconds, then the size;
//   meta stall                  the same row over and over until given up.
// It counts the decodes of each file (Decodes).
class TPacedLoader : public TZELImageLoader {
 public:
  struct TScript {
    QString Mode;
    int Ms = 0;
    int Width = 64, Height = 48;
    TColor32 Colour = 0xFF808080u;
    QString MetaMode;  // empty: the metadata answers at once
    int MetaMs = 0;
  };

  static TScript Read(const QString &filename) {
    QFile file(filename);
    TScript s;
    if (!file.open(QIODevice::ReadOnly)) return s;
    const QStringList lines = QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'));
    const QStringList meta = lines.value(1).simplified().split(QLatin1Char(' '));
    if (meta.value(0) == QLatin1String("meta")) {
      s.MetaMode = meta.value(1);
      s.MetaMs = meta.value(2).toInt();
    }
    const QStringList words = lines.value(0).simplified().split(QLatin1Char(' '));
    s.Mode = words.value(0);
    int at = 1;
    if (s.Mode == QLatin1String("progress") || s.Mode == QLatin1String("wait"))
      s.Ms = words.value(at++).toInt();
    if (words.size() >= at + 2) {
      s.Width = words.value(at).toInt();
      s.Height = words.value(at + 1).toInt();
    }
    if (words.size() >= at + 3) s.Colour = 0xFF000000u | words.value(at + 2).toUInt(nullptr, 16);
    return s;
  }

  // Writes a file of the kind; false when it cannot.
  static bool Write(const QString &path, const QByteArray &script) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(script) == script.size();
  }
  // The content of a file of the kind.
  static QByteArray Progress(int ms, int width = 64, int height = 48, const char *colour = "808080") {
    return QStringLiteral("progress %1 %2 %3 %4").arg(ms).arg(width).arg(height).arg(colour).toLatin1();
  }

  // The decodes of filename so far, by any loader of the kind.
  static int Decodes(const QString &filename) {
    std::lock_guard lock(Counts().Mutex);
    return Counts().Decodes[filename];
  }

  bool IsValidFormat(const QString &filename) override { return HasFileExtension(filename, {".paced"}); }
  E_LOAD_RESULT LoadFromValidFile(TBitmap32 &bitmap, const QString &filename, E_LOAD_MODE) override {
    {
      std::lock_guard lock(Counts().Mutex);
      ++Counts().Decodes[filename];
    }
    const TScript s = Read(filename);
    bool stall = s.Mode == QLatin1String("stall");
    if (s.Mode == QLatin1String("stall-once")) {
      std::lock_guard lock(FMutex);
      stall = FStalled.insert(filename).second;
    }
    if (s.Mode == QLatin1String("wait")) {
      const TCallWaiting waiting;
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.Ms);
      while (std::chrono::steady_clock::now() < until) {
        if (CallCancelled()) return LOAD_ABANDONED;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    } else if (!Pace(stall, s.Ms)) {
      return LOAD_ERROR;
    }
    bitmap.SetSize(s.Width, s.Height);
    bitmap.Clear(s.Colour);
    return LOAD_SUCCESS;
  }
  E_LOAD_RESULT LoadMetaDataFromValidFile(TZELMetaData &meta, const QString &filename,
                                          TMetaDataType &kinds) override {
    TZELImageLoader::LoadMetaDataFromValidFile(meta, filename, kinds);
    const TScript s = Read(filename);
    if (!s.MetaMode.isEmpty() && !Pace(s.MetaMode == QLatin1String("stall"), s.MetaMs)) return LOAD_ERROR;
    meta.ImageData().FWidth = s.Width;
    meta.ImageData().FHeight = s.Height;
    kinds &= TMetaDataType(~mtImage);
    return kinds ? LOAD_INCOMPLETE : LOAD_SUCCESS;
  }

 private:
  struct TCounts {
    std::mutex Mutex;
    std::map<QString, int> Decodes;
  };
  static TCounts &Counts() {
    static TCounts counts;
    return counts;
  }
  // Rows for ms milliseconds (false once given up), or, stalling, the same
  // row over and over until given up (or two minutes pass, so a failed test
  // ends): false.
  static bool Pace(bool stall, int ms) {
    const auto until =
        std::chrono::steady_clock::now() + (stall ? std::chrono::minutes(2) : std::chrono::milliseconds(ms));
    for (std::uint64_t row = 1; std::chrono::steady_clock::now() < until; ++row) {
      if (CallCancelled()) return false;
      ReportCallProgress(stall ? 1 : row);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !stall;
  }

  std::mutex FMutex;
  std::set<QString> FStalled;
};
