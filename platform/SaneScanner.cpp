/*
 * Runs a scanner through SANE on one worker thread, so that slow device calls do not hold up the
 * thread that asks. ListDevices and Scan queue jobs; the worker loads and initialises SANE when a
 * job first needs it, and answers by signals. A scan opens the device, sets its options, collects
 * one frame, or three for separate colour planes, and has SaneFramesToBitmap turn the raw lines
 * into a picture. Cancelling is a shared flag that the worker looks at between reads. SANE is shut
 * down by the worker itself as its loop ends.
 */
#include "SaneScanner.h"

#include <sane/sane.h>

#include <QByteArray>
#include <cstring>
#include <mutex>

#include "DynamicLibrary.h"
#include "ProcessThreads.h"
#include "SaneReaderThreads.h"

// Trimming drops the joining space when vendor or model is empty: model "X1" alone with the name
// "test:0" gives "X1 (test:0)". With neither, the bare name is the caption.
QString TSaneDevice::Caption() const {
  QString text = (Vendor + u' ' + Model).trimmed();
  if (text.isEmpty()) return Name;
  return text + QStringLiteral(" (") + Name + u')';
}

namespace {

// SANE's entry points, bound from its library on the first request: a start
// of a program that links this then maps neither libsane nor the USB and
// XML libraries it brings. The library stays loaded until the process
// ends (its backends may leave threads and handlers behind).
struct TSaneApi {
  // decltype takes each signature from SANE's own header without using the function itself, so the
  // program gets no link-time reference to libsane.
  decltype(&::sane_init) Init;
  decltype(&::sane_exit) Exit;
  decltype(&::sane_get_devices) GetDevices;
  decltype(&::sane_open) Open;
  decltype(&::sane_close) Close;
  decltype(&::sane_get_option_descriptor) GetOptionDescriptor;
  decltype(&::sane_control_option) ControlOption;
  decltype(&::sane_get_parameters) GetParameters;
  decltype(&::sane_start) Start;
  decltype(&::sane_read) Read;
  decltype(&::sane_cancel) Cancel;
  decltype(&::sane_strstatus) Strstatus;
  const TDynamicLibrary *Library;  // never unloaded, see above
};

constexpr char kSaneLibrary[] = "libsane.so.1";
// Set once, under SaneLoadOnce; read by the worker thread after its own
// LoadSane call, which orders the two.
const TSaneApi *Sane = nullptr;
std::once_flag SaneLoadOnce;
// Written only inside BindSane, so it may be read once call_once has returned.
QString SaneLoadError;

// Runs once per process through call_once. A failure therefore lasts: later requests get the same
// SaneLoadError and the library is not looked for again. An unguarded pthread_setcanceltype only
// brings a warning, and loading goes on.
void BindSane() {
  if (!TSaneScanner::ReaderThreadsGuarded())
    qWarning("A scan that is cancelled may hang: SANE backends can stop their reader threads anywhere");
  std::string why;
  std::unique_ptr<TDynamicLibrary> library =
      TDynamicLibrary::LoadFirst(kSaneLibrary, TDynamicLibrary::SystemFolders(), &why);
  auto api = std::make_unique<TSaneApi>();
  // Passes the address of a typed function pointer as void**, so that BindAll can fill the table's
  // fields directly.
  auto entry = [](const char *name, auto &target) {
    return TDynamicLibrary::TEntry{name, reinterpret_cast<void **>(&target)};
  };
  if (library &&
      library->BindAll(
          {entry("sane_init", api->Init), entry("sane_exit", api->Exit),
           entry("sane_get_devices", api->GetDevices), entry("sane_open", api->Open),
           entry("sane_close", api->Close), entry("sane_get_option_descriptor", api->GetOptionDescriptor),
           entry("sane_control_option", api->ControlOption), entry("sane_get_parameters", api->GetParameters),
           entry("sane_start", api->Start), entry("sane_read", api->Read), entry("sane_cancel", api->Cancel),
           entry("sane_strstatus", api->Strstatus)},
          &why)) {
    // Sane is set only after BindAll has succeeded, so code that finds it non-null may call
    // through the table. On failure both unique_ptrs clean up instead.
    api->Library = library.release();
    Sane = api.release();
    return;
  }
  SaneLoadError = QString::fromStdString(why);
}

// The code relies on the order of these values: gray is 0, RGB 1, then red 2, green 3 and blue 4.
// A format of kRed or more is thus a single colour plane, and format minus kRed is its index.
constexpr int kGray = SANE_FRAME_GRAY, kRgb = SANE_FRAME_RGB, kRed = SANE_FRAME_RED, kBlue = SANE_FRAME_BLUE;
// Bytes one frame may bring (a hand scanner does not say how many lines).
constexpr qsizetype kMaxFrameBytes = qsizetype(1) << 31;

// Needs a loaded library: Sane must not be null here.
QString StatusText(SANE_Status status) {
  return QString::fromLocal8Bit(Sane->Strstatus(status));
}

// Sample x of a line of the given depth, as 8 bits. Depth 1 answers 0 or 255
// for a clear or a set bit.
inline uint8_t Sample(const uint8_t *line, qsizetype index, int depth) {
  switch (depth) {
    case 1:
      // The leftmost pixel is the highest bit: index 10 is in byte 1 under the mask 0x20.
      return (line[index >> 3] & (0x80 >> (index & 7))) ? 255 : 0;
    case 16: {
      // The sample is in the machine's own byte order, and a line may start at an odd address,
      // hence the copy instead of a cast. Keeping the high byte makes 0xABCD into 0xAB.
      uint16_t v;
      std::memcpy(&v, line + index * 2, 2);
      return uint8_t(v >> 8);
    }
    default:
      return line[index];
  }
}

// Sets the option called name to value; false with a reason when it cannot.
bool SetOption(SANE_Handle handle, const QString &name, const QString &value, QString *error) {
  SANE_Int count = 0;
  // Option 0 holds the number of options, itself included, so the search starts at 1. If it cannot
  // be read, the count of 0 skips the loop and the option is reported as missing.
  if (Sane->ControlOption(handle, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD) count = 0;
  const QByteArray wanted = name.toUtf8();
  for (SANE_Int n = 1; n < count; ++n) {
    const SANE_Option_Descriptor *d = Sane->GetOptionDescriptor(handle, n);
    if (!d || !d->name || wanted != d->name) continue;
    // Setting one option can switch others on or off, so this answer may depend on what was set
    // before.
    if (!SANE_OPTION_IS_ACTIVE(d->cap) || !SANE_OPTION_IS_SETTABLE(d->cap)) {
      *error = QStringLiteral("option %1 cannot be set now").arg(name);
      return false;
    }
    SANE_Status status = SANE_STATUS_INVAL;
    bool ok = true;
    switch (d->type) {
      case SANE_TYPE_BOOL: {
        const QString v = value.toLower();
        SANE_Bool b = (v == u"yes" || v == u"true" || v == u"1") ? SANE_TRUE : SANE_FALSE;
        // Words outside the two lists are refused, not taken as false: "maybe" leaves ok false and
        // nothing is sent.
        ok = b == SANE_TRUE || v == u"no" || v == u"false" || v == u"0";
        if (ok) status = Sane->ControlOption(handle, n, SANE_ACTION_SET_VALUE, &b, nullptr);
        break;
      }
      case SANE_TYPE_INT: {
        SANE_Word w = value.toInt(&ok);
        // Only options of a single word are set; one that takes an array has a larger size and is
        // refused.
        ok = ok && d->size == SANE_Int(sizeof(SANE_Word));
        if (ok) status = Sane->ControlOption(handle, n, SANE_ACTION_SET_VALUE, &w, nullptr);
        break;
      }
      case SANE_TYPE_FIXED: {
        const double v = value.toDouble(&ok);
        SANE_Word w = SANE_FIX(v);
        // A fixed value has 16 fraction bits, so 1.5 is sent as 98304, and the whole part has to
        // stay within 16 signed bits.
        ok = ok && d->size == SANE_Int(sizeof(SANE_Word)) && v > -32768.0 && v < 32768.0;
        if (ok) status = Sane->ControlOption(handle, n, SANE_ACTION_SET_VALUE, &w, nullptr);
        break;
      }
      case SANE_TYPE_STRING: {
        const QByteArray text = value.toUtf8();
        // The option's size counts the closing zero, so a size of 8 takes at most 7 bytes of
        // UTF-8. The buffer has the full size because a backend may write the value it really
        // chose back into it.
        ok = d->size > 0 && text.size() < d->size;
        if (ok) {
          QByteArray buffer(d->size, '\0');
          std::memcpy(buffer.data(), text.constData(), size_t(text.size()));
          status = Sane->ControlOption(handle, n, SANE_ACTION_SET_VALUE, buffer.data(), nullptr);
        }
        break;
      }
      default:
        ok = false;
    }
    if (ok && status == SANE_STATUS_GOOD) return true;
    *error = QStringLiteral("option %1 cannot be set to \"%2\"").arg(name, value) +
             (ok ? QStringLiteral(": ") + StatusText(status) : QString());
    return false;
  }
  *error = QStringLiteral("the scanner has no option %1").arg(name);
  return false;
}
}  // namespace

// Checks all frames before any pixel is written, then fills the bitmap. On each failure the bitmap
// is emptied, so a caller never finds half a picture in it.
bool SaneFramesToBitmap(const std::vector<TSaneFrame> &frames, TBitmap32 &bitmap, QString *error) {
  auto fail = [&](const QString &why) {
    if (error) *error = why;
    bitmap.Delete();
    return false;
  };
  if (frames.empty()) return fail(QStringLiteral("no picture was received"));
  const bool planes = frames.front().Format >= kRed;
  // Planes must come as exactly three frames; gray or RGB must be a single one.
  if (planes ? frames.size() != 3 : frames.size() != 1)
    return fail(QStringLiteral("unexpected number of frames"));
  const int width = frames.front().PixelsPerLine;
  qsizetype height = -1;
  bool seen[3] = {};
  for (const TSaneFrame &f : frames) {
    if (f.Format < kGray || f.Format > kBlue || (f.Format >= kRed) != planes)
      return fail(QStringLiteral("unsupported frame format %1").arg(f.Format));
    if (f.Depth != 1 && f.Depth != 8 && f.Depth != 16)
      return fail(QStringLiteral("unsupported depth %1").arg(f.Depth));
    if (f.PixelsPerLine != width || width <= 0 || width > TBitmap32::kMaxSide)
      return fail(QStringLiteral("unsupported line width"));
    const qsizetype samples = qsizetype(width) * (f.Format == kRgb ? 3 : 1);
    // Rounded up to whole bytes: 10 one-bit gray pixels need 2 bytes, 10 RGB pixels of 16 bits
    // need 60. Longer lines are accepted, their padding being skipped through BytesPerLine.
    const qsizetype needed = (samples * f.Depth + 7) / 8;
    if (f.BytesPerLine < needed) return fail(QStringLiteral("lines shorter than their pixels"));
    if (planes) {
      // With exactly three frames and no plane twice, red, green and blue are each there once.
      if (seen[f.Format - kRed]) return fail(QStringLiteral("a colour plane came twice"));
      seen[f.Format - kRed] = true;
    }
    // BytesPerLine is at least 1 after the check above, so the division is sound. An unfinished
    // last line is dropped: 1050 bytes at 100 a line give 10 lines. The shortest plane sets the
    // height, which keeps the reads below inside every frame.
    const qsizetype lines = f.Data.size() / f.BytesPerLine;
    height = height < 0 ? lines : std::min(height, lines);
  }
  if (height <= 0) return fail(QStringLiteral("no picture was received"));
  if (height > TBitmap32::kMaxSide || !bitmap.SetSize(width, int(height)))
    return fail(QStringLiteral("the picture is too large"));
  // Opaque black matters for planes: each one only ORs its own byte into the pixel, so the colour
  // bits must start at zero.
  bitmap.Clear(0xFF000000u);
  for (const TSaneFrame &f : frames) {
    const auto *data = reinterpret_cast<const uint8_t *>(f.Data.constData());
    for (int y = 0; y < int(height); ++y) {
      const uint8_t *line = data + qsizetype(y) * f.BytesPerLine;
      TColor32 *out = bitmap.ScanLine(y);
      for (int x = 0; x < width; ++x) {
        if (f.Format == kGray) {
          uint8_t g = Sample(line, x, f.Depth);
          if (f.Depth == 1) g = 255 - g;  // a set bit is black
          out[x] = Color32(g, g, g);
        } else if (f.Format == kRgb) {
          const qsizetype i = qsizetype(x) * 3;
          out[x] =
              Color32(Sample(line, i, f.Depth), Sample(line, i + 1, f.Depth), Sample(line, i + 2, f.Depth));
        } else {
          const int shift = f.Format == kRed ? 16 : f.Format == kBlue ? 0 : 8;
          out[x] |= TColor32(Sample(line, x, f.Depth)) << shift;
        }
      }
    }
  }
  return true;
}

TSaneScanner::TSaneScanner(QObject *parent) : QObject(parent) {
  // The signals are emitted on the worker thread, and Qt can queue them to a receiver on another
  // thread only when it knows their argument types.
  qRegisterMetaType<TSaneDevice>();
  qRegisterMetaType<TScanResult>();
  qRegisterMetaType<std::shared_ptr<const TBitmap32>>();
}

TSaneScanner::~TSaneScanner() {
  // Set first so that a running scan leaves its read loop; the join still waits for the SANE call
  // in progress. Jobs not yet begun are dropped, because Run checks FStop before the queue.
  FCancel = true;
  {
    std::lock_guard lock(FLock);
    // Changed under the lock so that the worker cannot miss it between testing its condition and
    // going to sleep.
    FStop = true;
  }
  FWake.notify_all();
  if (FThread.joinable()) FThread.join();
}

void TSaneScanner::Post(std::function<void()> job) {
  // Counted before the job can be seen by the worker, which takes it off again only after running
  // it; a job in progress is thus still pending.
  ++FPending;
  {
    std::lock_guard lock(FLock);
    FJobs.push_back(std::move(job));
    // The thread starts with the first job, so an unused scanner object costs none.
    if (!FThread.joinable())
      FThread = std::thread([this] {
        NameThisThread("scanner");
        Run();
      });
  }
  FWake.notify_one();
}

void TSaneScanner::Run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(FLock);
      FWake.wait(lock, [this] { return FStop || !FJobs.empty(); });
      if (FStop) break;
      job = std::move(FJobs.front());
      FJobs.pop_front();
    }
    // Runs without the lock, so other threads can queue more work during a long scan.
    job();
    --FPending;
  }
  if (FInitialized) Sane->Exit();
  FInitialized = false;
}

bool TSaneScanner::ReaderThreadsGuarded() {
  return ZelSaneReaderThreadsGuarded() != 0;
}

bool TSaneScanner::LoadSane(QString *error) {
  std::call_once(SaneLoadOnce, BindSane);
  if (!Sane && error) *error = SaneLoadError;
  return Sane != nullptr;
}

// For the worker thread only, with error not null. If sane_init fails, FInitialized stays false
// and the next job tries again.
bool TSaneScanner::EnsureInit(QString *error) {
  if (FInitialized) return true;
  if (!LoadSane(error)) return false;
  SANE_Int version = 0;
  const SANE_Status status = Sane->Init(&version, nullptr);
  if (status != SANE_STATUS_GOOD) {
    *error = StatusText(status);
    return false;
  }
  FInitialized = true;
  return true;
}

void TSaneScanner::ListDevices() {
  Post([this] { DoList(); });
}

void TSaneScanner::DoList() {
  QList<TSaneDevice> devices;
  QString error;
  const SANE_Device **list = nullptr;
  if (EnsureInit(&error)) {
    // SANE_FALSE asks for devices reached over the network too, not just local ones.
    const SANE_Status status = Sane->GetDevices(&list, SANE_FALSE);
    if (status != SANE_STATUS_GOOD) error = StatusText(status);
    for (int i = 0; status == SANE_STATUS_GOOD && list && list[i]; ++i) {
      // The list belongs to SANE and holds only until the next such call, so its strings are
      // copied; a null one becomes empty.
      auto text = [](const char *s) { return s ? QString::fromUtf8(s) : QString(); };
      devices.append({text(list[i]->name), text(list[i]->vendor), text(list[i]->model), text(list[i]->type)});
    }
  }
  emit DevicesListed(devices, error);
}

void TSaneScanner::Scan(const QString &device, const TSaneOptions &options) {
  // Cleared here and not when the job starts, so a Cancel that comes while the scan is still
  // queued is seen by DoScan.
  FCancel = false;
  Post([this, device, options] { DoScan(device, options); });
}

void TSaneScanner::Cancel() {
  // Only sets the flag; sane_cancel itself is called by the worker, in DoScan.
  FCancel = true;
}

void TSaneScanner::DoScan(const QString &device, const TSaneOptions &options) {
  // Each way out of DoScan goes through this once, so a scan that was begun gives exactly one
  // ScanFinished.
  auto finish = [this](TScanResult result, const QString &message,
                       std::shared_ptr<const TBitmap32> picture = {}) {
    emit ScanFinished(std::move(picture), result, message);
  };
  QString error;
  if (!EnsureInit(&error)) return finish(TScanResult::srFailed, error);
  if (FCancel) return finish(TScanResult::srCancelled, QString());
  SANE_Handle handle = nullptr;
  SANE_Status status = Sane->Open(device.toUtf8().constData(), &handle);
  if (status != SANE_STATUS_GOOD) return finish(TScanResult::srFailed, StatusText(status));
  // Closes the device on every return below. ScanFinished is emitted before that, but a new scan
  // queued in answer runs on this same thread and so opens the device only after the close.
  struct TCloser {
    SANE_Handle H;
    ~TCloser() { Sane->Close(H); }
  } closer{handle};

  for (const auto &[name, value] : options)
    if (!SetOption(handle, name, value, &error)) return finish(TScanResult::srFailed, error);

  std::vector<TSaneFrame> frames;
  std::vector<SANE_Byte> buffer(64 * 1024);
  int lastPercent = -1;
  // One round for each frame: a three-pass scanner needs its own sane_start for every plane, until
  // a frame is marked as the last.
  for (bool last = false; !last;) {
    status = Sane->Start(handle);
    SANE_Parameters p{};
    // Asked after the start, since before it SANE gives only an estimate.
    if (status == SANE_STATUS_GOOD) status = Sane->GetParameters(handle, &p);
    if (status != SANE_STATUS_GOOD) {
      Sane->Cancel(handle);
      return finish(status == SANE_STATUS_CANCELLED ? TScanResult::srCancelled : TScanResult::srFailed,
                    StatusText(status));
    }
    last = p.last_frame == SANE_TRUE;
    TSaneFrame frame{int(p.format), p.depth, p.pixels_per_line, p.bytes_per_line, {}};
    if (p.bytes_per_line <= 0) {
      Sane->Cancel(handle);
      return finish(TScanResult::srFailed, QStringLiteral("the scanner gave no line length"));
    }
    const int frameCount = p.format >= SANE_FRAME_RED ? 3 : 1;
    // A scanner that does not know its length gives lines as -1; frameBytes is then 0, and neither
    // a reservation nor progress follows.
    const qint64 frameBytes = p.lines > 0 ? qint64(p.lines) * p.bytes_per_line : 0;
    if (frameBytes > 0) frame.Data.reserve(qsizetype(std::min<qint64>(frameBytes, kMaxFrameBytes)));
    for (;;) {
      if (FCancel) {
        Sane->Cancel(handle);
        return finish(TScanResult::srCancelled, QString());
      }
      SANE_Int length = 0;
      status = Sane->Read(handle, buffer.data(), SANE_Int(buffer.size()), &length);
      // The normal end of a frame, not an error.
      if (status == SANE_STATUS_EOF) break;
      if (status != SANE_STATUS_GOOD) {
        Sane->Cancel(handle);
        return finish(status == SANE_STATUS_CANCELLED ? TScanResult::srCancelled : TScanResult::srFailed,
                      StatusText(status));
      }
      // The length is checked before it is used to copy from the buffer, and the total before the
      // frame grows.
      if (length < 0 || length > SANE_Int(buffer.size()) || frame.Data.size() + length > kMaxFrameBytes) {
        Sane->Cancel(handle);
        return finish(TScanResult::srFailed, QStringLiteral("the scanner sent more than a picture can hold"));
      }
      frame.Data.append(reinterpret_cast<const char *>(buffer.data()), length);
      if (frameBytes > 0) {
        // Counts the finished frames too: with three planes of 500000 bytes, one done and 250000
        // of the second read, this is 750000 of 1500000, or 50 percent.
        const qint64 done = qint64(frames.size()) * frameBytes + frame.Data.size();
        const int percent = int(std::min<qint64>(100, done * 100 / (frameBytes * frameCount)));
        if (percent != lastPercent) emit ScanProgress(lastPercent = percent);
      }
    }
    frames.push_back(std::move(frame));
    // Limits a scanner that never marks a last frame to four, a number SaneFramesToBitmap rejects.
    if (frames.size() > 3) break;  // refused below
  }
  Sane->Cancel(handle);  // ends the completed scan
  auto picture = std::make_shared<TBitmap32>();
  if (!SaneFramesToBitmap(frames, *picture, &error)) return finish(TScanResult::srFailed, error);
  finish(TScanResult::srDone, QString(), std::move(picture));
}
