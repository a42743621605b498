#include "U_ListRequestThread.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include "AbandonableCall.h"
#include "Bitmap32Image.h"
#include "CustomLog.h"
#include "ProcessThreads.h"
#include "RegularFile.h"
#include "U_FileAccessMutex.h"
#include "U_MetaDataManager.h"
#include "U_ZELMetaData.h"
#include "ZELImageLoaderFactory.h"
#include "ZELJpegDecoder.h"
#include "ZELthumbDBMenCache.h"

namespace {

std::atomic<int> GInterpolation{SCALER_ZEL_FASTLINEAR};

// Nearest integer, halves to even.
int RoundEven(double v) {
  return int(std::nearbyint(v));  // the default rounding mode rounds halves to even
}

QImage ToImage(const TBitmap32 &bitmap) {
  // A copy the GUI thread owns; the loaders' alpha is opaque or meaningful.
  return Bitmap32AsQImage(bitmap).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

bool ScaleInto(const TBitmap32 &src, TBitmap32 &dst, QSize size) {
  if (!dst.SetSize(size.width(), size.height()) || dst.Empty()) return false;
  const TZelRect s{0, 0, src.Width(), src.Height()};
  const TZelRect d{0, 0, size.width(), size.height()};
  if (ResizeBitmap32Region(src, dst, s, d, ThumbInterpolation(), 1, nullptr)) return true;
  // The chosen row's library is missing: Qt's smooth scaling instead.
  const QImage q = Bitmap32AsQImage(src).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  dst = Bitmap32FromQImage(q);
  return !dst.Empty();
}

// A thumbnail of the folder's store, which is outside data: only a JPEG of a
// size the list stores (a side at most four times the largest cell), through
// the decoder that refuses a header its data cannot fill.
QImage StoredThumbnail(const QByteArray &jpeg) {
  TBitmap32 bitmap;
  if (!TZELJpegDecoder::DecodeThumbnail(reinterpret_cast<const uint8_t *>(jpeg.constData()),
                                        size_t(jpeg.size()), bitmap))
    return QImage();
  return ToImage(bitmap);
}

}  // namespace

bool SystemFastThumbnail(TBitmap32 &bitmap, const QString &path) {
  return FindSystemThumbnail(bitmap, path);
}

bool SystemCachedThumbnail(TBitmap32 &bitmap, const QString &path, int side) {
  return FindSystemThumbnail(bitmap, path, SystemThumbnailSizeFor(side));
}

EScaler ThumbInterpolation() {
  return EScaler(GInterpolation.load(std::memory_order_relaxed));
}

void SetThumbInterpolation(EScaler value) {
  GInterpolation.store(int(value), std::memory_order_relaxed);
}

QSize ThumbnailScaledSize(QSize picture, int requested) {
  const int w = picture.width(), h = picture.height();
  if (w <= 0 || h <= 0 || requested <= 0) return QSize();
  if (w <= requested && h <= requested) return picture;
  const double factor = double(requested) / std::min(w, h);
  double nw = w * factor, nh = h * factor;
  const double cap = 4.0 * requested;
  if (std::max(nw, nh) > cap) {
    const double f = cap / std::max(nw, nh);
    nw *= f;
    nh *= f;
  }
  return QSize(std::max(1, RoundEven(nw)), std::max(1, RoundEven(nh)));
}

namespace {

// A result that says nothing yet: the request's own fields.
TThumbResult ResultOf(const TThumbRequest &request) {
  TThumbResult r;
  r.Id = request.Id;
  r.Generation = request.Generation;
  r.MTimeMs = request.MTimeMs;
  r.Better = request.Better;
  r.Source = request.Source;
  return r;
}

int WantedSide(const TThumbRequest &request) {
  return std::max(request.Width, request.Height);
}

// picture becomes r's thumbnail, scaled for the request (and encoded for the
// store when asked); recorded is the picture's own size.
void FinishThumbnail(TBitmap32 &picture, QSize recorded, const TThumbRequest &request, TThumbResult &r) {
  const QSize target = ThumbnailScaledSize(QSize(picture.Width(), picture.Height()), WantedSide(request));
  if (target.isEmpty()) return;
  if (target != QSize(picture.Width(), picture.Height())) {
    TBitmap32 scaled;
    if (!ScaleInto(picture, scaled, target)) return;
    picture = std::move(scaled);
  }
  r.Image = ToImage(picture);
  r.Recorded = recorded;
  if (request.Encode) {
    QBuffer buffer(&r.Encoded);
    buffer.open(QIODevice::WriteOnly);
    if (!r.Image.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPG", 85)) r.Encoded.clear();
  }
}

// The sources before the loaders (the store, the desktop's thumbnailer):
// true when r is the answer, false when the loaders are to decode.
bool ThumbnailWithoutLoaders(const TThumbRequest &request, const TThumbSources &sources, TThumbResult &r) {
  const int want = WantedSide(request);
  if (!request.Stored.isEmpty() && !request.Better) {
    const QImage stored = StoredThumbnail(request.Stored);
    if (!stored.isNull()) {
      r.Image = stored;
      r.Recorded = request.StoredRecorded;
      r.Source = tsZEL;
      r.FromStore = true;
      return true;
    }
  }
  TBitmap32 picture;
  bool desktop = false;  // picture is the desktop's thumbnail
  const auto running = [&] { return sources.Running && sources.Running(); };
  switch (request.Source) {
    case tsNone:
      if (!running()) {
        r.Source = tsZEL;  // no service: the loaders alone, from the start
        return false;
      }
      r.Source = tsFastExtract;
      desktop = sources.Fast && sources.Fast(picture, request.Path) && !picture.Empty();
      if (!desktop) {
        r.AskAgain = true;
        return true;
      }
      break;
    case tsFastExtract:
    case tsExtract:
      if (request.DesktopReady) {
        // The service made it: its size first, else whatever it wrote.
        desktop = (sources.Cached && sources.Cached(picture, request.Path, want) && !picture.Empty()) ||
                  (sources.Fast && sources.Fast(picture, request.Path) && !picture.Empty());
      } else if (!running()) {
        r.Source = tsZEL;  // the service has gone: as if there never was one
        return false;
      } else if (sources.Cached && sources.Cached(picture, request.Path, want) && !picture.Empty()) {
        // What the service would make is in the cache already, fresh.
        desktop = true;
      } else if (sources.Full && sources.Full(request.Path, want)) {
        r.Queued = true;
        return true;
      }
      r.Source = desktop ? tsExtract : tsCannotExtract;
      break;
    default:
      break;
  }
  if (!desktop) return false;
  const QSize recorded = picture.Width() < want && picture.Height() < want
                             ? QSize(picture.Width(), picture.Height())
                             : QSize(1024, 1024);
  FinishThumbnail(picture, recorded, request, r);
  return true;
}

// The loaders' thumbnail, turned by its EXIF orientation, into r; on the
// decode's own thread. A failed load leaves r without an image.
void LoaderThumbnail(const TThumbRequest &request, TThumbResult &r) {
  try {
    TBitmap32 picture;
    TZELMetaData meta;
    const int want = WantedSide(request);
    // A reduced decode is no smaller than the cell needs; an embedded
    // thumbnail may be, and then a better one is asked for.
    const int previousHint = ThumbnailSizeHint;
    ThumbnailSizeHint = want;
    const E_LOAD_RESULT result =
        ZELLoadImageFromFile(&picture, &meta, request.Path, request.Better ? LM_PREVIEW : LM_THUMBNAIL,
                             TMetaDataType(mtImage | mtOrientation));
    ThumbnailSizeHint = previousHint;
    // The placeholder is the list's to draw.
    if (result != LOAD_SUCCESS || picture.Empty() || CallCancelled()) return;
    if (meta.MetaDataType() & mtOrientation) ApplyExifOrientation(picture, meta.ExifData().FOrientation);
    r.Source = tsZEL;
    const int pw = meta.ImageData().FWidth, ph = meta.ImageData().FHeight;
    QSize recorded = pw > 0 && ph > 0 ? QSize(pw, ph) : QSize(picture.Width(), picture.Height());
    // The picture's own size follows its orientation, as the thumbnail does.
    if ((picture.Width() > picture.Height()) != (recorded.width() > recorded.height())) recorded.transpose();
    FinishThumbnail(picture, recorded, request, r);
  } catch (...) {
    r.Image = QImage();
    r.Encoded.clear();
  }
}

TCallRules ThumbnailRules() {
  TCallRules rules;
  rules.Owner = ThumbnailCallOwner();
  rules.Watched = true;
  return rules;
}

// A decode given up for making no progress: said in the log, and in r.
void DecodeGivenUp(const TThumbRequest &request, TThumbResult &r) {
  r.GivenUp = true;
  GlobalAddLog(LK_WARNING,
               QStringLiteral("The thumbnail of %1 was given up: its decode made no progress for %2 s")
                   .arg(request.Path)
                   .arg(double(CallIdleLimit().count()) / 1000.0));
}

}  // namespace

const TCallOwnerPtr &ThumbnailCallOwner() {
  static const TCallOwnerPtr owner = std::make_shared<TCallOwner>();
  return owner;
}

const TCallOwnerPtr &MetaDataCallOwner() {
  static const TCallOwnerPtr owner = std::make_shared<TCallOwner>();
  return owner;
}

TThumbResult MakeThumbnail(const TThumbRequest &request, const TThumbSources &sources) {
  TThumbResult r = ResultOf(request);
  try {
    if (ThumbnailWithoutLoaders(request, sources, r)) return r;
  } catch (...) {
    r.Image = QImage();
    return r;
  }
  // On a thread of its own: a decode given up (the caller's flag raised, or
  // no progress) is left to end alone.
  TCallEnd end = TCallEnd::Returned;
  std::optional<TThumbResult> made = RunAbandonable(
      [request, r]() mutable {
        LoaderThumbnail(request, r);
        return r;
      },
      ThumbnailRules(), &end);
  if (made) return std::move(*made);
  if (end == TCallEnd::Stalled) DecodeGivenUp(request, r);
  // The list's decodes given up still run, and none could start: the item
  // is asked for again, not taken as failed.
  if (end == TCallEnd::NotStarted && !CallCancelled()) r.AskAgain = true;
  return r;
}

bool JpegIsCutOff(const QString &path) {
  QFile f(path);
  if (!OpenRegularFile(f)) return true;
  if (f.read(2) != QByteArrayLiteral("\xFF\xD8")) return false;  // not a JPEG: not judged here
  // The end-of-image marker, allowing for a little trailing data.
  const qint64 size = f.size();
  const qint64 tail = std::min<qint64>(size, 4096);
  if (!f.seek(size - tail)) return true;
  return !f.read(tail).contains(QByteArrayLiteral("\xFF\xD9"));
}

std::shared_ptr<TZELMetaData> ReadItemMetaData(const QString &path) {
  try {
    auto meta = std::make_shared<TZELMetaData>();
    const E_LOAD_RESULT res = ZELLoadImageFromFile(nullptr, meta.get(), path, LM_PREVIEW, kMetaDataAllKinds);
    if (res == LOAD_INVALID_FILENAME) return nullptr;
    // A picture whose size cannot be read, or whose data is cut off, counts
    // as failed: nothing of it is kept or cached.
    if (!(meta->MetaDataType() & mtImage) || meta->ImageData().FWidth <= 0 ||
        meta->ImageData().FHeight <= 0 || JpegIsCutOff(path))
      return nullptr;
    return meta;
  } catch (...) {
    return nullptr;
  }
}

// A decode that may end after the thread moved on, or after the thread
// itself has gone.
struct TListRequestThread::TDecode {
  TThumbRequest Request;
  TThumbResult Base;  // the result before the loaders
  TThumbResult Made;  // the loaders' result: written by the decode until it ends
  std::shared_ptr<TAbandonableTask> Task;
  // Under the thread's lock:
  std::optional<TCallEnd> End;
  bool Background = false;
};

// A metadata read, which may end after the thread moved on, or after the
// thread itself has gone.
struct TListRequestThread::TMetaRead {
  TMetaRequest Request;
  TMetaResult Made;  // written by the read until it ends
  std::shared_ptr<TAbandonableTask> Task;
};

struct TListRequestThread::TLink {
  std::mutex Mutex;
  TListRequestThread *Thread = nullptr;  // null once it stopped
};

TListRequestThread::TListRequestThread(QObject *parent) : QObject(parent), FLink(std::make_shared<TLink>()) {
  FSources.Fast = SystemFastThumbnail;
  FSources.Cached = SystemCachedThumbnail;
  qRegisterMetaType<TThumbResult>();
  qRegisterMetaType<TMetaResult>();
}

TListRequestThread::~TListRequestThread() {
  Stop();
}

void TListRequestThread::Start() {
  if (FThread.joinable()) return;
  {
    std::lock_guard g(FLock);
    FStop = false;
  }
  {
    std::lock_guard link(FLink->Mutex);
    FLink->Thread = this;
  }
  FThread = std::thread([this] {
    NameThisThread("list requests");
    Run();
  });
}

void TListRequestThread::Stop() {
  std::vector<std::shared_ptr<TDecode>> background;
  std::vector<std::shared_ptr<TMetaRead>> reads;
  {
    std::lock_guard g(FLock);
    FStop = true;
    FThumbs.clear();
    FMeta.clear();
    FMetaLater.clear();
    // A decode in progress is left to end alone.
    if (FRunningCancel) FRunningCancel->Raise();
    background.swap(FBackground);
    reads.swap(FMetaReads);
  }
  FWake.notify_all();
  // Decodes in the background end alone too, and tell nothing.
  {
    std::lock_guard link(FLink->Mutex);
    FLink->Thread = nullptr;
  }
  for (const auto &decode : background) decode->Task->GiveUp();
  for (const auto &read : reads)
    if (read->Task) read->Task->GiveUp();
  if (FThread.joinable()) FThread.join();
  // Jobs left (cache writes) still run: they save what the user has.
  std::deque<std::function<void()>> jobs;
  {
    std::lock_guard g(FLock);
    jobs.swap(FJobs);
  }
  for (auto &job : jobs) job();
}

void TListRequestThread::SetThumbRequests(std::vector<TThumbRequest> requests) {
  {
    std::lock_guard g(FLock);
    FThumbs.assign(std::make_move_iterator(requests.begin()), std::make_move_iterator(requests.end()));
  }
  FWake.notify_one();
}

std::vector<quint64> TListRequestThread::TakeThumbRequests() {
  std::lock_guard g(FLock);
  std::vector<quint64> ids;
  ids.reserve(FThumbs.size());
  for (const TThumbRequest &q : FThumbs) ids.push_back(q.Id);
  FThumbs.clear();
  return ids;
}

void TListRequestThread::AddMetaRequests(std::vector<TMetaRequest> requests) {
  {
    std::lock_guard g(FLock);
    for (auto &r : requests) FMeta.push_back(std::move(r));
  }
  FWake.notify_one();
}

void TListRequestThread::AddJob(std::function<void()> job) {
  {
    std::lock_guard g(FLock);
    FJobs.push_back(std::move(job));
  }
  FWake.notify_one();
}

void TListRequestThread::DropBefore(quint64 generation) {
  std::vector<std::shared_ptr<TDecode>> dropped;
  std::vector<std::shared_ptr<TMetaRead>> droppedReads;
  {
    std::lock_guard g(FLock);
    FDropBefore = std::max(FDropBefore, generation);
    std::erase_if(FThumbs, [&](const TThumbRequest &r) { return r.Generation < generation; });
    std::erase_if(FMeta, [&](const TMetaRequest &r) { return r.Generation < generation; });
    std::erase_if(FMetaLater, [&](const TMetaLater &r) { return r.Request.Generation < generation; });
    if (FRunningCancel && FRunningGeneration < generation) FRunningCancel->Raise();
    std::erase_if(FBackground, [&](const std::shared_ptr<TDecode> &d) {
      if (d->Request.Generation >= generation) return false;
      dropped.push_back(d);
      return true;
    });
    std::erase_if(FMetaReads, [&](const std::shared_ptr<TMetaRead> &r) {
      if (r->Request.Generation >= generation) return false;
      droppedReads.push_back(r);
      return true;
    });
  }
  // Room for the next folder's decodes in the background.
  FWake.notify_all();
  for (const auto &decode : dropped) decode->Task->GiveUp();
  // A read of the folder left stops at its next block.
  for (const auto &read : droppedReads)
    if (read->Task) read->Task->GiveUp();
}

int TListRequestThread::PendingThumbs() const {
  std::lock_guard g(FLock);
  return int(FThumbs.size());
}

int TListRequestThread::PendingMeta() const {
  std::lock_guard g(FLock);
  return int(FMeta.size() + FMetaLater.size());
}

bool TListRequestThread::Idle() const {
  std::lock_guard g(FLock);
  return !FBusy && FThumbs.empty() && FMeta.empty() && FMetaLater.empty() && FJobs.empty() &&
         FBackground.empty() && FMetaReads.empty();
}

int TListRequestThread::BackgroundDecodes() const {
  std::lock_guard g(FLock);
  return int(FBackground.size());
}

int TListRequestThread::RunningMetaReads() const {
  std::lock_guard g(FLock);
  return int(FMetaReads.size());
}

bool TListRequestThread::Decode(const TThumbRequest &request, const TCancelFlagPtr &cancel, TThumbResult &r) {
  auto decode = std::make_shared<TDecode>();
  decode->Request = request;
  decode->Base = r;
  decode->Made = r;
  const auto started = std::chrono::steady_clock::now();
  const auto patience = started + std::chrono::milliseconds(FPatienceMs.load());
  std::shared_ptr<TAbandonableTask> task;
  {
    // Under the request's flag: its decode is given up with it.
    const TCancelScope scope(cancel);
    const std::shared_ptr<TLink> link = FLink;
    task = TAbandonableTask::Start([decode] { LoaderThumbnail(decode->Request, decode->Made); },
                                   ThumbnailRules(),
                                   [link, decode](TCallEnd end) {
                                     std::lock_guard hold(link->Mutex);
                                     if (link->Thread) link->Thread->DecodeEnded(decode, end);
                                   },
                                   patience);
  }
  if (!task) {
    // The list's decodes given up still run, and none could start in time:
    // the item is asked for again, not taken as failed.
    if (!cancel->Raised()) r.AskAgain = true;
    return true;
  }
  std::unique_lock g(FLock);
  decode->Task = task;
  bool setAside = false;
  for (;;) {
    if (decode->End || FStop || cancel->Raised()) break;
    if (std::chrono::steady_clock::now() >= patience) {
      if (int(FBackground.size()) < FBackgroundLimit) {
        // Slow, but going on: its result comes when it is done.
        decode->Background = true;
        FBackground.push_back(decode);
        return false;
      }
      // The background is full. A decode that has only waited for another
      // decode's lock (a raw develop, here or in another program of the
      // suite) would hold every next item for as long as that develop runs:
      // it is set aside and asked for again after them.
      if (task->Waiting()) {
        setAside = true;
        break;
      }
      FWake.wait_for(g, kLookAgain);
    } else {
      FWake.wait_until(g, patience);
    }
  }
  const std::optional<TCallEnd> end = decode->End;
  g.unlock();
  if (setAside && !end) {
    task->GiveUp();
    r.AskAgain = true;
    r.Later = true;
    return true;
  }
  if (end == TCallEnd::Returned) {
    r = std::move(decode->Made);
  } else if (end == TCallEnd::Stalled) {
    DecodeGivenUp(request, r);
  } else {
    // No longer wanted: it ends alone, without a word.
    task->GiveUp();
  }
  return true;
}

void TListRequestThread::DecodeEnded(const std::shared_ptr<TDecode> &decode, TCallEnd end) {
  std::unique_lock g(FLock);
  decode->End = end;
  const auto here = std::find(FBackground.begin(), FBackground.end(), decode);
  if (!decode->Background || here == FBackground.end()) {
    g.unlock();
    FWake.notify_all();
    return;
  }
  FBackground.erase(here);
  g.unlock();
  // Room for another decode in the background.
  FWake.notify_all();
  TThumbResult r;
  if (end == TCallEnd::Returned) {
    r = std::move(decode->Made);
  } else {
    r = decode->Base;
    DecodeGivenUp(decode->Request, r);
  }
  emit ThumbnailDone(r);
}

bool TListRequestThread::StartMetaRead(const TMetaRequest &request) {
  auto read = std::make_shared<TMetaRead>();
  read->Request = request;
  read->Made.Id = request.Id;
  read->Made.Generation = request.Generation;
  TCallRules rules;
  rules.Owner = MetaDataCallOwner();
  rules.Watched = true;
  const std::shared_ptr<TLink> link = FLink;
  // Listed before it starts, so that its end always finds it; under the
  // lock, so that a folder left meanwhile gives it up.
  std::lock_guard g(FLock);
  // Its folder was left since it was taken from the queue.
  if (request.Generation < FDropBefore) return true;
  FMetaReads.push_back(read);
  read->Task = TAbandonableTask::Start(
      [read] {
        TMetaResult &r = read->Made;
        // Taken first: a change during the read leaves the entry older than
        // the file, and the cache then reads the file again.
        r.CTimeMs = QFileInfo(read->Request.Path).metadataChangeTime().toMSecsSinceEpoch();
        r.SidecarStamp = SidecarStamp(read->Request.Path);
        r.MetaData = ReadItemMetaData(read->Request.Path);
      },
      rules,
      [link, read](TCallEnd end) {
        std::lock_guard hold(link->Mutex);
        if (link->Thread) link->Thread->MetaReadEnded(read, end);
      },
      std::chrono::steady_clock::now());
  if (read->Task) return true;
  std::erase(FMetaReads, read);
  return false;
}

void TListRequestThread::MetaReadEnded(const std::shared_ptr<TMetaRead> &read, TCallEnd end) {
  {
    std::lock_guard g(FLock);
    const auto here = std::find(FMetaReads.begin(), FMetaReads.end(), read);
    // Given up with its folder, or the thread stopping: it says nothing.
    if (here == FMetaReads.end()) return;
    FMetaReads.erase(here);
  }
  // Room for the next read.
  FWake.notify_all();
  if (end == TCallEnd::Returned) {
    emit MetaDataDone(read->Made);
    return;
  }
  // Still running, perhaps, and writing its own result: a new one says it.
  TMetaResult r;
  r.Id = read->Request.Id;
  r.Generation = read->Request.Generation;
  r.GivenUp = true;
  GlobalAddLog(LK_WARNING,
               QStringLiteral("The metadata of %1 was given up: its read made no progress for %2 s")
                   .arg(read->Request.Path)
                   .arg(double(CallIdleLimit().count()) / 1000.0));
  emit MetaDataDone(r);
}

void TListRequestThread::Run() {
  InitThreadShell();
  // Whether the thumbnailer runs is asked of the bus at most once in
  // kRunningRecheckMs, on this thread only.
  TThumbSources sources = FSources;
  std::optional<std::chrono::steady_clock::time_point> askedAt;
  bool runs = false;
  sources.Running = [&] {
    const auto now = std::chrono::steady_clock::now();
    if (!askedAt || now - *askedAt >= std::chrono::milliseconds(kRunningRecheckMs)) {
      runs = ThumbnailerRuns();
      askedAt = now;
    }
    return runs;
  };
  for (;;) {
    std::optional<TThumbRequest> thumb;
    std::optional<TMetaRequest> meta;
    std::function<void()> job;
    TCancelFlagPtr cancel;
    {
      std::unique_lock g(FLock);
      FBusy = false;
      // A metadata read starts when none runs (and one that could not
      // start is tried again a little later); one set aside for another
      // program's lock once its look again is due.
      const auto room = [this] { return int(FMetaReads.size()) < kMetaReads; };
      const auto laterDue = [this] { return std::max(FMetaLater.front().Due, FMetaRetryAt); };
      const auto metaReady = [&] {
        return !FMeta.empty() && room() && std::chrono::steady_clock::now() >= FMetaRetryAt;
      };
      const auto laterReady = [&] {
        return !FMetaLater.empty() && room() && std::chrono::steady_clock::now() >= laterDue();
      };
      for (;;) {
        if (FStop || !FThumbs.empty() || !FJobs.empty() || metaReady() || laterReady()) break;
        std::optional<std::chrono::steady_clock::time_point> until;
        if (room() && !FMeta.empty()) until = FMetaRetryAt;
        if (room() && !FMetaLater.empty()) until = until ? std::min(*until, laterDue()) : laterDue();
        if (until)
          FWake.wait_until(g, *until);
        else
          FWake.wait(g);
      }
      if (FStop) break;
      FBusy = true;
      if (!FThumbs.empty()) {
        thumb = std::move(FThumbs.front());
        FThumbs.pop_front();
        cancel = FRunningCancel = std::make_shared<TCancelFlag>();
        FRunningGeneration = thumb->Generation;
      } else if (!FJobs.empty()) {
        job = std::move(FJobs.front());
        FJobs.pop_front();
      } else if (metaReady()) {
        meta = std::move(FMeta.front());
        FMeta.pop_front();
      } else {
        meta = std::move(FMetaLater.front().Request);
        FMetaLater.pop_front();
      }
    }
    if (thumb) {
      if (OnRun) OnRun("thumb", thumb->Id);
      TThumbResult result = ResultOf(*thumb);
      bool done;
      {
        const TCancelScope scope(cancel);
        try {
          done = ThumbnailWithoutLoaders(*thumb, sources, result);
        } catch (...) {
          result.Image = QImage();
          done = true;
        }
      }
      if (!done) done = Decode(*thumb, cancel, result);
      {
        std::lock_guard g(FLock);
        FRunningCancel.reset();
      }
      if (done) emit ThumbnailDone(result);
    } else if (job) {
      job();
    } else if (meta) {
      // A file another program keeps locked does not hold the next ones
      // up: it is read after them, once it is free or its wait has passed.
      if (const auto held = FileAccessHeldElsewhereFor(meta->Path); held && *held < FileAccessOtherProgramWait()) {
        std::lock_guard g(FLock);
        FMetaLater.push_back({std::move(*meta), std::chrono::steady_clock::now() + kHeldLookAgain});
        continue;
      }
      if (OnRun) OnRun("meta", meta->Id);
      if (!StartMetaRead(*meta)) {
        // The list's reads given up still run: this one waits its turn.
        std::lock_guard g(FLock);
        FMeta.push_front(std::move(*meta));
        FMetaRetryAt = std::chrono::steady_clock::now() + kLookAgain;
      }
    }
  }
  DoneThreadShell();
}
