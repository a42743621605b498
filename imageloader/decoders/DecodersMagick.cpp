// ImageMagick 6 (Magick++) on a short leash: the caller names the coder, the
// file is read as a stream of ours over the program's reader (ImageMagick
// never opens it by name, never maps it and never copies it whole into a
// blob), and a security policy set once allows only the coders of
// kMagickCoders, no delegate program and no indirect file names. Resource
// limits keep a hostile header from exhausting the machine.

#include <Magick++.h>
#include <magick/monitor.h>
#include <magick/policy.h>
#include <magick/resource_.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DecodersInternal.h"

namespace zel_decoders {
namespace {

// Later entries of a policy win over earlier ones: everything is refused,
// then the allowed coders are let through again.
QByteArray SecurityPolicy() {
  QByteArray coders;
  for (const char *c : kMagickCoders) coders += (coders.isEmpty() ? "" : ",") + QByteArray(c);
  return QByteArrayLiteral(
             "<policymap>"
             "<policy domain=\"delegate\" rights=\"none\" pattern=\"*\"/>"
             "<policy domain=\"coder\" rights=\"none\" pattern=\"*\"/>"
             "<policy domain=\"coder\" rights=\"read|write\" pattern=\"{") +
         coders +
         QByteArrayLiteral(
             "}\"/>"
             "<policy domain=\"path\" rights=\"none\" pattern=\"@*\"/>"
             "<policy domain=\"filter\" rights=\"none\" pattern=\"*\"/>"
             "</policymap>");
}

// ImageMagick's limits for the pixels of one picture follow the program's
// budget: a larger one is never held in memory (its 16-bit pixel cache, 8
// bytes a pixel, goes to disk, where the disk limit stops it) and is refused
// when it is handed over. The limits are process-wide: set when the budget
// changes.
void FollowPixelBudget(int64_t budget) {
  static std::mutex lock;
  static int64_t applied = 0;
  std::lock_guard guard(lock);
  if (budget == applied) return;
  using namespace MagickCore;
  SetMagickResourceLimit(AreaResource, MagickSizeType(budget));
  SetMagickResourceLimit(DiskResource, std::max(MagickSizeType(2) << 30, MagickSizeType(budget) * 8));
  applied = budget;
}

// Why ImageMagick's own limits refused a picture of width x height pixels
// (0 x 0 when unknown). The system's policy (Debian's policy.xml) may set
// them below the program's budget, and nothing raises them past it: the
// user learns which limit, not only that the decode failed.
QString LimitsRefusal(size_t width, size_t height, const char *what) {
  using namespace MagickCore;
  const auto megapixels = [](MagickSizeType pixels) { return QString::number(double(pixels) / 1e6, 'g', 4); };
  const auto megabytes = [](MagickSizeType bytes) { return QString::number(bytes >> 20); };
  const QString picture = width && height ? QStringLiteral("a picture of %1 x %2 pixels (%3 megapixels)")
                                                .arg(width)
                                                .arg(height)
                                                .arg(megapixels(MagickSizeType(width) * height))
                                          : QStringLiteral("the picture");
  return QStringLiteral(
             "ImageMagick's limits on this system (its policy.xml) refuse %1: they allow at most %2 x %3 "
             "pixels, %4 megapixels in memory and %5 MB of pixel cache on disk (%6)")
      .arg(picture)
      .arg(GetMagickResourceLimit(WidthResource))
      .arg(GetMagickResourceLimit(HeightResource))
      .arg(megapixels(GetMagickResourceLimit(AreaResource)))
      .arg(megabytes(GetMagickResourceLimit(DiskResource)))
      .arg(QString::fromLocal8Bit(what).trimmed());
}

// ImageMagick's progress monitor on a decode: each operation it reports
// (its text, such as "Load/Image/...") counts up within its extent, and an
// operation that starts again (another text, or a count that goes back)
// is a further stage, so the position only grows. Answering false
// interrupts ImageMagick's coder, which may still hand back what it read:
// the decode then answers that it was stopped.
class TMagickProgress {
 public:
  explicit TMagickProgress(TProgressRelay &relay) : FRelay(relay), FThread(std::this_thread::get_id()) {}

  static MagickCore::MagickBooleanType Monitor(const char *text, const MagickCore::MagickOffsetType offset,
                                               const MagickCore::MagickSizeType, void *self) {
    return static_cast<TMagickProgress *>(self)->Report(text ? text : "", offset) ? MagickCore::MagickTrue
                                                                                  : MagickCore::MagickFalse;
  }

  // The copy out of ImageMagick, row by row, after every stage of its read.
  bool ReportRow(size_t row) { return FRelay.Report((uint64_t(1) << 62) | row); }

 private:
  bool Report(const char *text, MagickCore::MagickOffsetType offset) {
    // A report from another of ImageMagick's threads only learns whether to
    // stop.
    if (std::this_thread::get_id() != FThread) return !FRelay.Stopped();
    const uint64_t done = offset > 0 ? uint64_t(offset) : 0;
    if (FText != text || done < FDone) {
      FText = text;
      ++FStage;
    }
    FDone = done;
    return FRelay.Report((FStage << 40) | std::min<uint64_t>(done, (uint64_t(1) << 40) - 1));
  }

  TProgressRelay &FRelay;
  std::thread::id FThread;
  std::string FText;
  uint64_t FStage = 0, FDone = 0;
};

// The file as ImageMagick reads it: a stdio stream of ours (fopencookie)
// whose reads are the reader's, so its coders read through the program's
// blocks, each looking at the stop flag, and seek where they need to. Given
// a stream, ImageMagick reads it as it comes and never maps the file (which
// it does for a name), and a stop ends its next read with an error.
// ImageMagick takes a stream's size from the system (fstat of its
// descriptor), and its coders check what a header states against it: the
// stream names the file's descriptor for that (stdio reads a stream of
// ours only through our functions, never through its descriptor), or, for
// bytes in memory, an empty memory file of their size.
class TMagickFile {
 public:
  explicit TMagickFile(TDecoderReader &reader) : FReader(reader) {
    int descriptor = reader.Descriptor();
    if (descriptor < 0) {
      FSized = memfd_create("zel-magick-size", MFD_CLOEXEC);
      if (FSized < 0 || ftruncate(FSized, off_t(reader.Size())) != 0) return;
      descriptor = FSized;
    }
    const cookie_io_functions_t io{Read, nullptr, Seek, nullptr};
    FFile = fopencookie(this, "rb", io);
    if (FFile) FFile->_fileno = descriptor;
  }
  ~TMagickFile() {
    if (FFile) {
      FFile->_fileno = -1;
      std::fclose(FFile);
    }
    if (FSized >= 0) close(FSized);
  }
  TMagickFile(const TMagickFile &) = delete;
  TMagickFile &operator=(const TMagickFile &) = delete;
  FILE *File() const { return FFile; }

 private:
  static ssize_t Read(void *self, char *data, size_t size) {
    auto &file = *static_cast<TMagickFile *>(self);
    const int64_t got = file.FReader.ReadAt(file.FPosition, data, int64_t(size));
    if (got <= 0) return file.FReader.Stopped() ? -1 : 0;
    file.FPosition += got;
    return ssize_t(got);
  }
  static int Seek(void *self, off64_t *offset, int whence) {
    auto &file = *static_cast<TMagickFile *>(self);
    const int64_t from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file.FPosition : file.FReader.Size();
    if (*offset < -from) return -1;
    file.FPosition = from + *offset;
    *offset = file.FPosition;
    return 0;
  }

  TDecoderReader &FReader;
  int64_t FPosition = 0;
  FILE *FFile = nullptr;
  int FSized = -1;
};

// An image set to read the first picture (a Photoshop file's merged one,
// whose layers ImageMagick then leaves unread) from file.
void ReadFirstPicture(Magick::Image &image, TMagickFile &file, const char *coder, bool ping) {
  image.quiet(true);
  image.subImage(0);
  image.subRange(1);
  MagickCore::SetImageInfoFile(image.imageInfo(), file.File());
  const std::string spec = std::string(coder) + ":";
  if (ping)
    image.ping(spec);
  else
    image.read(spec);
}

bool Allowed(const char *coder) {
  if (!coder) return false;
  for (const char *c : kMagickCoders)
    if (std::strcmp(coder, c) == 0) return true;
  return false;
}

}  // namespace

bool MagickReady(QString *error) {
  static bool ready = false;
  static std::once_flag once;
  std::call_once(once, [] {
    Magick::InitializeMagick(nullptr);
    MagickCore::ExceptionInfo *exception = MagickCore::AcquireExceptionInfo();
    const QByteArray policy = SecurityPolicy();
    const bool policySet =
        MagickCore::SetMagickSecurityPolicy(policy.constData(), exception) != MagickCore::MagickFalse;
    MagickCore::DestroyExceptionInfo(exception);
    using namespace MagickCore;
    SetMagickResourceLimit(MemoryResource, MagickSizeType(512) << 20);
    // Nothing is mapped: a pixel cache beyond the memory limit goes to disk
    // through reads and writes, where a full disk fails the decode instead
    // of ending the process with a signal.
    SetMagickResourceLimit(MapResource, 0);
    SetMagickResourceLimit(WidthResource, MagickSizeType(kDecoderMaxSide));
    SetMagickResourceLimit(HeightResource, MagickSizeType(kDecoderMaxSide));
    // Area and disk: FollowPixelBudget. No time limit: ImageMagick 6 counts
    // it from its start for the whole process and ends the process when it
    // runs out.
    // Without the policy nothing of ImageMagick runs.
    ready = policySet;
  });
  if (!ready) return Fail(error, QStringLiteral("ImageMagick's security policy could not be set"));
  return true;
}

bool MagickDecode(TDecoderReader &file, const char *coder, TDecoderFrameSink &sink, QString *error) {
  if (!Allowed(coder)) return Fail(error, QStringLiteral("the format %1 is not read here").arg(QLatin1String(coder)));
  if (!MagickReady(error)) return false;
  if (file.Size() <= 0) return Fail(error, QStringLiteral("empty file"));
  FollowPixelBudget(sink.PixelBudget());
  TProgressRelay relay(&sink);
  TMagickProgress progress(relay);
  const auto stopped = [&] { return relay.Stopped() || file.Stopped(); };
  try {
    TMagickFile stream(file);
    if (!stream.File()) return Fail(error, QStringLiteral("out of memory"));
    Magick::Image image;
    MagickCore::SetImageInfoProgressMonitor(image.imageInfo(), TMagickProgress::Monitor, &progress);
    ReadFirstPicture(image, stream, coder, false);
    if (stopped()) return Fail(error, QLatin1String(kStoppedText));
    const size_t width = image.columns(), height = image.rows();
    if (width > size_t(kDecoderMaxSide) || height > size_t(kDecoderMaxSide) ||
        !SizeAllowed(int64_t(width), int64_t(height)) || !sink.Allows(int64_t(width), int64_t(height)))
      return Fail(error, QStringLiteral("the picture's size is not usable"));
    ptrdiff_t stride = 0;
    uint8_t *pixels = sink.Frame(int(width), int(height), stride);
    if (!pixels) return Fail(error, QStringLiteral("out of memory"));
    for (size_t y = 0; y < height; ++y) {
      if ((y & 63) == 0 && !progress.ReportRow(y)) return Fail(error, QLatin1String(kStoppedText));
      image.write(0, ssize_t(y), width, 1, "BGRA", Magick::CharPixel, pixels + ptrdiff_t(y) * stride);
    }
    return true;
  } catch (const std::exception &e) {
    if (stopped()) return Fail(error, QLatin1String(kStoppedText));
    // Out of ImageMagick's resources (its pixel cache found no room within
    // them), or wider or taller than it allows: its limits refused the
    // picture, and the size the file states tells
    // the user which.
    int width = 0, height = 0;
    const bool stated = MagickPing(file, coder, width, height);
    using namespace MagickCore;
    const bool limits = dynamic_cast<const Magick::ErrorResourceLimit *>(&e) ||
                        dynamic_cast<const Magick::ErrorCache *>(&e) ||
                        (stated && (MagickSizeType(width) > GetMagickResourceLimit(WidthResource) ||
                                    MagickSizeType(height) > GetMagickResourceLimit(HeightResource)));
    if (!limits) return Fail(error, QString::fromLocal8Bit(e.what()));
    // A picture above the budget as well is refused for the budget (Allows
    // says so), whose setting the user can change.
    if (stated && !sink.Allows(width, height))
      return Fail(error, QStringLiteral("the picture's size is not usable"));
    const QString why = LimitsRefusal(size_t(width), size_t(height), e.what());
    sink.Refused(why);
    return Fail(error, why);
  } catch (...) {
    return Fail(error, QStringLiteral("ImageMagick failed"));
  }
}

bool MagickPing(TDecoderReader &file, const char *coder, int &width, int &height) {
  if (!Allowed(coder) || !MagickReady(nullptr) || file.Size() <= 0) return false;
  try {
    TMagickFile stream(file);
    if (!stream.File()) return false;
    Magick::Image image;
    ReadFirstPicture(image, stream, coder, true);
    if (image.columns() == 0 || image.rows() == 0 || image.columns() > size_t(INT32_MAX) ||
        image.rows() > size_t(INT32_MAX))
      return false;
    width = int(image.columns());
    height = int(image.rows());
    return true;
  } catch (...) {
    return false;
  }
}

bool MagickEncodeGif(const uint8_t *pixels, int width, int height, ptrdiff_t stride, QByteArray &out,
                     QString *error) {
  if (!pixels || width <= 0 || height <= 0 || stride < ptrdiff_t(width) * 4)
    return Fail(error, QStringLiteral("empty picture"));
  if (!MagickReady(error)) return false;
  try {
    const size_t w = size_t(width), h = size_t(height);
    std::vector<uint8_t> packed(w * h * 4);
    for (size_t y = 0; y < h; ++y) std::memcpy(packed.data() + y * w * 4, pixels + ptrdiff_t(y) * stride, w * 4);
    Magick::Image image(w, h, "BGRA", Magick::CharPixel, packed.data());
    image.quiet(true);
    image.quantizeColors(256);
    image.quantize();
    image.magick("GIF");
    Magick::Blob blob;
    image.write(&blob);
    if (blob.length() == 0) return Fail(error, QStringLiteral("GIF encoding gave nothing"));
    out = QByteArray(static_cast<const char *>(blob.data()), qsizetype(blob.length()));
    return true;
  } catch (const std::exception &e) {
    return Fail(error, QString::fromLocal8Bit(e.what()));
  } catch (...) {
    return Fail(error, QStringLiteral("ImageMagick failed"));
  }
}

}  // namespace zel_decoders
