#include "ZELImageLoaderFactory.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <ctime>
#include <mutex>
#include <optional>

#include "AbandonableCall.h"
#include "Bitmap32Image.h"
#include "CustomLog.h"
#include "FileNameText.h"
#include "PixelBudget.h"
#include "SpecialFolders.h"
#include "ThumbCacheFolder.h"
#include "U_FileAccessMutex.h"
#include "ZELFileMetaData.h"
#include "ZELQtImageIO.h"
#include "ZELthumbDBMenCache.h"

namespace {

using TLoaderList = std::vector<std::shared_ptr<TZELImageLoader>>;

// Chains copy the current list and walk the copy; registration swaps in a
// new list, so a chain never sees the list change under it.
struct TLoaderRegistry {
  std::mutex Lock;
  std::shared_ptr<const TLoaderList> Loaders = std::make_shared<const TLoaderList>();
  std::shared_ptr<TZELImageLoader> Default;
};

TLoaderRegistry &Registry() {
  static TLoaderRegistry registry;
  return registry;
}

// The texts are kept as plain UTF-16 strings, not QStrings: a QString
// handed out would share its buffer (and its reference count) with the one
// kept here and with every other thread's copy, and Qt's own code, which is
// not built with ThreadSanitizer, frees such buffers where the checker
// cannot see the reference count. Every reader gets a string of its own.
struct TThumbCacheValues {
  std::u16string Path, Ext = u".JPG";
  int Quality = 92, Width = 512, Height = 512;
  bool PathSet = false;
};

std::mutex &ThumbValuesLock() {
  static std::mutex lock;
  return lock;
}

TThumbCacheValues &ThumbValues() {
  static TThumbCacheValues values;
  return values;
}

std::u16string ToStored(const QString &text) {
  return std::u16string(reinterpret_cast<const char16_t *>(text.utf16()), size_t(text.size()));
}

QString FromStored(const std::u16string &text) {
  return QString(reinterpret_cast<const QChar *>(text.data()), qsizetype(text.size()));
}

QString WithTrailingSlash(QString path) {
  if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
  return path;
}

// Spelt as every other user of the key spells it: a key is found whatever
// its case, but the first writer names the settings file ("ZEL/ZEL.conf").
const QString kThumbKey = QStringLiteral("Software\\ZEL");

std::unique_ptr<TZELthumbDBMenCache> &ThumbMemCacheHolder() {
  static std::unique_ptr<TZELthumbDBMenCache> cache;
  return cache;
}

bool FileExists(const QString &filename) {
  // Qt's text of a name that is not valid UTF-8 is another file's name: no
  // chain reads through it.
  if (!IsTextFileName(filename)) return false;
  // Asked in this order, one look at the file answers both.
  const QFileInfo info(filename);
  return !info.isDir() && info.exists();
}

}  // namespace

// ---- registry ----

void RegisterImageLoader(std::unique_ptr<TZELImageLoader> loader, bool isDefault, int) {
  if (!loader) return;
  std::shared_ptr<TZELImageLoader> shared(std::move(loader));
  TLoaderRegistry &registry = Registry();
  std::lock_guard guard(registry.Lock);
  auto list = std::make_shared<TLoaderList>(*registry.Loaders);
  list->push_back(shared);
  registry.Loaders = std::move(list);
  if (isDefault) registry.Default = shared;
}

std::shared_ptr<const std::vector<std::shared_ptr<TZELImageLoader>>> ImageLoaders() {
  TLoaderRegistry &registry = Registry();
  std::lock_guard guard(registry.Lock);
  return registry.Loaders;
}

std::shared_ptr<TZELImageLoader> DefaultImageLoader() {
  TLoaderRegistry &registry = Registry();
  std::lock_guard guard(registry.Lock);
  return registry.Default;
}

void ClearImageLoaders() {
  std::shared_ptr<const TLoaderList> old;
  std::shared_ptr<TZELImageLoader> oldDefault;
  {
    TLoaderRegistry &registry = Registry();
    std::lock_guard guard(registry.Lock);
    old = std::exchange(registry.Loaders, std::make_shared<const TLoaderList>());
    oldDefault = std::exchange(registry.Default, nullptr);
  }
  // The loaders are freed here, outside the lock.
}

// ---- chains ----

E_LOAD_RESULT ZELLoadImageFromFile(TBitmap32 *bitmap, TZELMetaData *MetaData, const QString &filename,
                                   E_LOAD_MODE LoadMode, TMetaDataType MetaDataType) {
  if (!FileExists(filename)) return LOAD_INVALID_FILENAME;
  if (bitmap) {
    ClearPixelBudgetRefusal();
    ClearLoadFailureReason();
  }
  // The reason of the first loader that tried the file and failed.
  QString failure;
  // What libtiff finds odd in the file, however often the loaders open it,
  // is one line of the log.
  const TTiffNoticeScope tiffNotices(filename);
  E_LOAD_RESULT picture = LOAD_ERROR, meta = LOAD_ERROR;
  bool triedByALoader = false;
  TMetaDataType remaining = MetaDataType;
  if (MetaData) {
    MetaData->SetMetaDataType(0);
    MetaData->ResetValues();
  }
  // The loaders that read metadata through the one-file reader share one
  // read of the file.
  std::optional<TFileHeadScope> head;
  if (MetaData && MetaDataType != 0 && ChainSharesFileHead()) head.emplace(filename);
  const auto loaders = ImageLoaders();
  for (const auto &loader : *loaders) {
    if (picture == LOAD_SUCCESS && meta == LOAD_SUCCESS) break;
    // Given up by its caller: no further loader tries the file.
    if (CallCancelled()) break;
    if (bitmap && picture != LOAD_SUCCESS) {
      E_LOAD_RESULT answer;
      // Each loader's decode tells its progress from its own start.
      RestartCallProgress();
      try {
        answer = loader->LoadBitmapFromFile(bitmap, filename, LoadMode);
      } catch (...) {
        answer = LOAD_ERROR;
      }
      // A loader that does not read the file's format says nothing of it:
      // the answer of a loader that knew the format stands.
      if (answer != LOAD_INVALID_FILE_FORMAT || !triedByALoader) picture = answer;
      triedByALoader = triedByALoader || answer != LOAD_INVALID_FILE_FORMAT;
      if (failure.isEmpty()) failure = LoadFailureReason();
    }
    if (MetaData && meta != LOAD_SUCCESS && MetaDataType != 0) {
      try {
        if (loader->ChainAsksMetaData()) {
          meta = loader->LoadMetaDataFromFile(MetaData, filename, remaining);
        } else if (loader->IsMetaDataValidFormat(filename)) {
          // The loader reads only what decoding needs: the one-file reader
          // stands in for it, from the bytes the decoder already read.
          LoadFileMetaData(filename, *MetaData, remaining);
          meta = remaining == 0 ? LOAD_SUCCESS : LOAD_INCOMPLETE;
        }
      } catch (...) {
        meta = LOAD_ERROR;
      }
    }
  }
  if (MetaData) MetaData->SetMetaDataType(TMetaDataType(MetaDataType & ~remaining));
  meta = remaining == 0 ? LOAD_SUCCESS : LOAD_INCOMPLETE;
  if (bitmap) {
    // Cut short by the caller's flag, the file was not judged.
    if (picture != LOAD_SUCCESS && CallCancelled()) picture = LOAD_ABANDONED;
    SetLoadFailureReason(picture == LOAD_SUCCESS || picture == LOAD_ABANDONED ? QString() : failure);
    if (picture != LOAD_SUCCESS) {
      try {
        bitmap->SetSize(0, 0);
        const QString refusal = PixelBudgetRefusal();
        if (!refusal.isEmpty()) AddLog(LK_ERROR, QStringLiteral("Cannot load %1: %2").arg(filename, refusal));
      } catch (...) {
      }
    }
    return picture;
  }
  return MetaData ? meta : LOAD_ERROR;
}

namespace {

// Breaks text into lines of at most `columns` characters at blanks, tabs and
// hyphens (a hyphen stays on its line); a word longer than a line is cut.
QStringList WrapText(const QString &text, int columns) {
  QStringList lines;
  QString line;
  int lastBreak = -1;
  for (const QChar c : text) {
    line += c;
    if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('-'))
      lastBreak = int(line.size());
    if (line.size() > columns) {
      const int cut = lastBreak > 0 ? lastBreak : columns;
      lines << line.left(cut).trimmed();
      line = line.mid(cut);
      lastBreak = -1;
    }
  }
  if (!line.trimmed().isEmpty() || lines.isEmpty()) lines << line.trimmed();
  return lines;
}

// Windows draws points at 96 dots per inch; the placeholder keeps that size.
constexpr int kPlaceholderDotsPerMeter = 3780;

}  // namespace

void DrawLoadPlaceholder(TBitmap32 &bitmap, const QString &text) {
  const TColor32 black = Color32(0, 0, 0);
  bitmap.SetSize(640, 480);
  bitmap.Clear(black);
  // Text needs a GUI application (fonts); without one the picture stays a
  // plain black field.
  if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) return;
  // A load given up is never shown, and may run on while the application
  // ends: it leaves the fonts alone.
  if (CallCancelled()) return;
  const QStringList lines = WrapText(text, 20);
  QFont font;
  font.setPointSize(32);
  font.setBold(true);
  QImage probe(1, 1, QImage::Format_ARGB32_Premultiplied);
  probe.setDotsPerMeterX(kPlaceholderDotsPerMeter);
  probe.setDotsPerMeterY(kPlaceholderDotsPerMeter);
  const QFontMetrics metrics(font, &probe);
  const int w = metrics.horizontalAdvance(lines.first());
  const int h = metrics.height();
  bitmap.SetSize(w + 40, int(lines.size()) * (h + 2) + 40);
  bitmap.Clear(black);
  QImage view = Bitmap32AsQImage(bitmap);
  view.setDotsPerMeterX(kPlaceholderDotsPerMeter);
  view.setDotsPerMeterY(kPlaceholderDotsPerMeter);
  QPainter painter(&view);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  painter.setFont(font);
  painter.setPen(QColor(255, 0, 0));
  for (int i = 0; i < lines.size(); ++i) painter.drawText(20, 20 + i * (h + 2) + metrics.ascent(), lines[i]);
}

void ApplyExifOrientation(TBitmap32 &bitmap, int orientation) {
  // A picture that already arrives higher than wide was turned by its loader.
  if (orientation >= 5 && bitmap.Width() <= bitmap.Height()) return;
  TurnByExifOrientation(bitmap, orientation);
}

void TurnByExifOrientation(TBitmap32 &bitmap, int orientation) {
  if (orientation < 2 || orientation > 8) return;
  TBitmap32 turned;
  if (TurnByExifOrientation(bitmap, turned, orientation)) bitmap = std::move(turned);
}

bool TurnByExifOrientation(const TBitmap32 &bitmap, TBitmap32 &turned, int orientation) {
  const int w = bitmap.Width(), h = bitmap.Height();
  if (bitmap.Empty()) return false;
  if (orientation < 2 || orientation > 8) orientation = 1;
  const bool swapsSides = orientation >= 5;
  if (!turned.SetSizeForOverwrite(swapsSides ? h : w, swapsSides ? w : h)) return false;
  const int tw = turned.Width(), th = turned.Height();
  RestartCallProgress();
  for (int y = 0; y < th; ++y) {
    if (CallCancelled()) return false;
    ReportCallProgress(uint64_t(y) + 1);
    TColor32 *out = turned.ScanLine(y);
    for (int x = 0; x < tw; ++x) {
      int sx = x, sy = y;
      switch (orientation) {
        case 2:
          sx = w - 1 - x;
          break;  // mirrored left-right
        case 3:
          sx = w - 1 - x;
          sy = h - 1 - y;
          break;  // half turn
        case 4:
          sy = h - 1 - y;
          break;  // mirrored top-bottom
        case 5:
          sx = y;
          sy = x;
          break;  // transposed
        case 6:
          sx = y;
          sy = h - 1 - x;
          break;  // quarter turn clockwise
        case 7:
          sx = w - 1 - y;
          sy = h - 1 - x;
          break;  // transverse
        case 8:
          sx = w - 1 - y;
          sy = x;
          break;  // quarter turn counter-clockwise
      }
      out[x] = bitmap.Pixel(sx, sy);
    }
  }
  turned.MasterAlpha = bitmap.MasterAlpha;
  turned.DrawMode = bitmap.DrawMode;
  return true;
}

E_LOAD_RESULT LoadImageFileOrPlaceholder(TBitmap32 &bitmap, TZELMetaData *MetaData, const QString &filename,
                                         const QString &, E_LOAD_MODE LoadMode, TMetaDataType MetaDataType) {
  const E_LOAD_RESULT result = ZELLoadImageFromFile(&bitmap, MetaData, filename, LoadMode, MetaDataType);
  if (result != LOAD_SUCCESS) DrawLoadPlaceholder(bitmap);
  return result;
}

namespace {

void TurnByMetaData(TBitmap32 &bitmap, const TZELMetaData &meta) {
  if (meta.MetaDataType() & mtOrientation) ApplyExifOrientation(bitmap, meta.ExifData().FOrientation);
}

}  // namespace

E_LOAD_RESULT LoadImageFileOriented(TBitmap32 &bitmap, const QString &filename, TZELMetaData *MetaData,
                                    const QString &DisplayText, E_LOAD_MODE LoadMode,
                                    TMetaDataType MetaDataType) {
  std::unique_ptr<TZELMetaData> own;
  if (!MetaData) {
    own = std::make_unique<TZELMetaData>();
    MetaData = own.get();
  }
  const E_LOAD_RESULT result = LoadImageFileOrPlaceholder(bitmap, MetaData, filename, DisplayText, LoadMode,
                                                          TMetaDataType(MetaDataType | mtOrientation));
  if (result == LOAD_SUCCESS) TurnByMetaData(bitmap, *MetaData);
  return result;
}

E_LOAD_RESULT LoadFullViewImage(TBitmap32 &bitmap, const QString &filename, const QString &DisplayText,
                                E_LOAD_MODE LoadMode) {
  TZELMetaData meta;
  const E_LOAD_RESULT result =
      LoadImageFileOrPlaceholder(bitmap, &meta, filename, DisplayText, LoadMode, mtOrientation);
  if (result == LOAD_SUCCESS) TurnByMetaData(bitmap, meta);
  return result;
}

E_LOAD_RESULT SaveImageFile(const TBitmap32 &bitmap, TZELMetaData *MetaData, const QString &filename) {
  E_LOAD_RESULT result = LOAD_ERROR;
  const auto loaders = ImageLoaders();
  try {
    for (const auto &loader : *loaders) {
      if (result == LOAD_SUCCESS) break;
      if (loader->IsValidFormat(filename)) result = loader->SaveToFile(bitmap, MetaData, filename);
    }
  } catch (...) {
  }
  return result;
}

E_LOAD_RESULT UpdateImageMetaData(TZELMetaData &MetaData, const QString &filename, QString *error) {
  if (!FileExists(filename)) {
    if (error)
      *error = IsTextFileName(filename) ? QStringLiteral("%1 does not exist").arg(filename)
                                        : NotTextFileNameError(filename);
    return LOAD_INVALID_FILENAME;
  }
  E_LOAD_RESULT result = LOAD_ERROR;
  QString first;
  const auto loaders = ImageLoaders();
  for (const auto &loader : *loaders) {
    QString why;
    result = loader->UpdateMetaDataToFile(MetaData, filename, &why);
    if (result == LOAD_SUCCESS) return result;
    if (first.isEmpty()) first = why;
  }
  if (error) *error = loaders->empty() ? QStringLiteral("no image loader is registered") : first;
  return result;
}

E_LOAD_RESULT ChangeImageMetaData(const QString &filename, TMetaDataType MetaDataType,
                                  const std::function<bool(TZELMetaData &)> &edit) {
  const TFileAccessHandle lock = BeginFileWrite(filename);
  if (lock.Refused() || lock.HeldElsewhere() || lock.Cancelled()) return LOAD_ERROR;
  if (!FileExists(filename)) return LOAD_INVALID_FILENAME;
  TZELMetaData meta;
  ZELLoadImageFromFile(nullptr, &meta, filename, LM_PREVIEW, MetaDataType);
  if (!edit(meta)) return LOAD_ERROR;
  return UpdateImageMetaData(meta, filename);
}

bool IsSupportedImageFile(const QString &filename) {
  // By the name's own bytes: a picture whose name is not valid UTF-8 is
  // one too (to be listed; the chains refuse to read it).
  struct stat st {};
  if (::stat(FileNameToBytes(filename).constData(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  const auto loaders = ImageLoaders();
  for (const auto &loader : *loaders)
    if (loader->IsValidFormat(filename)) return true;
  return false;
}

// ---- thumbnail cache values ----

namespace {

// The path, its default made on first use. Called with the lock held.
const std::u16string &StoredThumbPath(TThumbCacheValues &values) {
  if (!values.PathSet) {
    values.Path = ToStored(DefaultThumbPath());
    values.PathSet = true;
  }
  return values.Path;
}

}  // namespace

QString DefaultThumbPath() {
  return SpecialFolderPath(TSpecialFolder::LocalAppData) + QStringLiteral("/ZEL/ThumbsCache/");
}

QString ThumbPath() {
  std::u16string path;
  {
    std::lock_guard guard(ThumbValuesLock());
    path = StoredThumbPath(ThumbValues());
  }
  return FromStored(path);
}

void SetThumbPath(const QString &value) {
  std::u16string path = ToStored(WithTrailingSlash(value));
  std::lock_guard guard(ThumbValuesLock());
  ThumbValues().Path = std::move(path);
  ThumbValues().PathSet = true;
}

namespace {

// Readers get a copy taken under the lock; writers replace under it.
template <class T>
T ReadThumbValue(T TThumbCacheValues::*field) {
  std::lock_guard guard(ThumbValuesLock());
  return ThumbValues().*field;
}

template <class T>
void WriteThumbValue(T TThumbCacheValues::*field, const T &value) {
  std::lock_guard guard(ThumbValuesLock());
  ThumbValues().*field = value;
}

}  // namespace

QString ThumbExt() {
  return FromStored(ReadThumbValue(&TThumbCacheValues::Ext));
}
void SetThumbExt(const QString &value) {
  WriteThumbValue(&TThumbCacheValues::Ext, ToStored(value));
}
int ThumbQuality() {
  return ReadThumbValue(&TThumbCacheValues::Quality);
}
void SetThumbQuality(int value) {
  WriteThumbValue(&TThumbCacheValues::Quality, value);
}
int ThumbsCacheWidth() {
  return ReadThumbValue(&TThumbCacheValues::Width);
}
void SetThumbsCacheWidth(int value) {
  WriteThumbValue(&TThumbCacheValues::Width, value);
}
int ThumbsCacheHeight() {
  return ReadThumbValue(&TThumbCacheValues::Height);
}
void SetThumbsCacheHeight(int value) {
  WriteThumbValue(&TThumbCacheValues::Height, value);
}

void ReadThumbCacheValues() {
  const QString ext = ReadRegString(TRegRoot::HKEY_CURRENT_USER, kThumbKey, QStringLiteral("ThumbExt"),
                                    QStringLiteral(".JPG"));
  const QString path = WithTrailingSlash(
      ReadRegString(TRegRoot::HKEY_CURRENT_USER, kThumbKey, QStringLiteral("ThumbPath"), DefaultThumbPath()));
  const int quality =
      ReadRegInteger(TRegRoot::HKEY_CURRENT_USER, kThumbKey, QStringLiteral("ThumbQuality"), 92);
  std::u16string storedExt = ToStored(ext), storedPath = ToStored(path);
  {
    std::lock_guard guard(ThumbValuesLock());
    TThumbCacheValues &values = ThumbValues();
    values.Ext = std::move(storedExt);
    values.Path = std::move(storedPath);
    values.PathSet = true;
    values.Quality = quality;
  }
  if (const QString refusal = ThumbCacheRefusal(path, ext); !refusal.isEmpty()) AddLog(LK_WARNING, refusal);
}

QString ThumbCacheFileName(const QString &filename) {
  // Qt's text of a name that is not valid UTF-8 is another file's name, and
  // would lead to that file's thumbnail.
  if (!filename.startsWith(QLatin1Char('/')) || !IsTextFileName(filename)) return QString();
  // Lexical only: the file may be gone already (stale thumbnails of deleted
  // files are removed by this name).
  QString clean = QDir::cleanPath(filename);
  // ".." at the root stays at the root, as the system resolves it.
  while (clean == QLatin1String("/..") || clean.startsWith(QLatin1String("/../"))) clean.remove(0, 3);
  if (clean.isEmpty()) clean = QStringLiteral("/");
  if (!clean.startsWith(QLatin1Char('/'))) return QString();
  std::u16string path, ext;
  {
    std::lock_guard guard(ThumbValuesLock());
    TThumbCacheValues &values = ThumbValues();
    path = StoredThumbPath(values);
    ext = values.Ext;
  }
  // No name at all where a cache name could fall on a file of the user's
  // (an extension that is a path of its own or none, the root folder).
  const QString root = FromStored(path), extension = FromStored(ext);
  if (!ThumbCacheRefusal(root, extension).isEmpty()) return QString();
  return root + clean.mid(1) + extension;
}

// ---- unit start and end, per-thread objects, switches ----

TZELthumbDBMenCache *ThumbMemCache() {
  return ThumbMemCacheHolder().get();
}

bool InitThreadShell() {
  return InitThreadThumbnailObjects();
}

void DoneThreadShell() {
  DoneThreadThumbnailObjects();
}

namespace {

// glibc's tzset() rereads the zone file on every call while TZ is unset (a
// stat of /etc/localtime, and its name freed and copied again), and Qt calls
// it before every local-time conversion: three times for each file's dates.
// Naming the system's default zone makes those calls return at once; it is
// the zone glibc uses without TZ, so every time reads the same. (A change of
// /etc/localtime while the program runs is then seen at the next start.)
void SettleTimeZone() {
  if (!qEnvironmentVariableIsSet("TZ")) qputenv("TZ", ":/etc/localtime");
  tzset();
}

}  // namespace

void StartImageLoaderFactory() {
  SettleTimeZone();
  ReadPixelBudget();
  ThumbMemCacheHolder() = std::make_unique<TZELthumbDBMenCache>();
  SetThumbsCacheWidth(512);
  SetThumbsCacheHeight(512);
  ReadThumbCacheValues();
  InitThreadShell();
}

void EndImageLoaderFactory() {
  DoneThreadShell();
  ClearImageLoaders();
  ThumbMemCacheHolder().reset();
}

void SetUpdateXmpRatings(bool Value) {
  UpdateRatingsEnabled.store(Value);
}

void SetLoaderDebugLog(bool Value) {
  DebugLogEnabled.store(Value);
}

QString ReadRegString(TRegRoot root, const QString &key, const QString &name, const QString &def) {
  return TZelRegistry::ReadString(root, key, name, def);
}

int ReadRegInteger(TRegRoot root, const QString &key, const QString &name, int def) {
  return TZelRegistry::ReadInteger(root, key, name, def);
}
