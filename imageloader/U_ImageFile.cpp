#include "U_ImageFile.h"

#include <QMimeDatabase>
#include <mutex>

#include "U_UnicodeUtils.h"
#include "ZELImageLoaderFactory.h"

TImageFile::TImageFile(const QString &fileName)
    : FName(fileName), FMetaData(std::make_unique<TZELMetaData>()), FImageMutex(std::make_unique<TImageMutex>()) {}

TImageFile::~TImageFile() = default;

void TImageFile::Assign(const TImageFile &ImageFile) {
  if (&ImageFile == this) return;
  // Both locks: the source's metadata may be changing on another thread.
  // std::scoped_lock takes them without a lock-order deadlock.
  std::scoped_lock guard(*FImageMutex, *ImageFile.FImageMutex);
  FName = ImageFile.FName;
  FDisplayName = ImageFile.FDisplayName;
  FTypeName = ImageFile.FTypeName;
  FTypeOrd = ImageFile.FTypeOrd;
  FIsFile = ImageFile.FIsFile.load();
  FInitialized = ImageFile.FInitialized.load();
  FMetaData->Assign(*ImageFile.FMetaData);
}

void TImageFile::Assign(const TZELMetaData &MetaData) {
  TImageMutexGuard guard(*FImageMutex);
  if (&MetaData != FMetaData.get()) FMetaData->Assign(MetaData);
}

void TImageFile::AssignToMetaData(TZELMetaData &MetaData) {
  TImageMutexGuard guard(*FImageMutex);
  if (&MetaData != FMetaData.get()) MetaData.Assign(*FMetaData);
}

void TImageFile::Init() {
  TImageMutexGuard guard(*FImageMutex);
  if (FInitialized) return;
  if (FIsFile) {
    ZELLoadImageFromFile(nullptr, FMetaData.get(), FName, LM_PREVIEW, kMetaDataAllKinds);
    FTypeName = ShellTypeName(FName);
  }
  FTypeOrd = ExtensionOrderKey(FName);
  FInitialized = true;
}

void TImageFile::SetSelected(bool value) {
  FSelected = value;
  if (FOnSelected) FOnSelected(this);
}

int TImageFile::Rate() {
  TImageMutexGuard guard(*FImageMutex);
  return FMetaData->Rating();
}

void TImageFile::SetRate(int value) {
  TImageMutexGuard guard(*FImageMutex);
  FMetaData->SetRating(value);
}

namespace {

// A string with a buffer of its own. Entries are read and changed from many
// threads: a QString copied across the lock would share its buffer, and its
// reference count would then be changed inside Qt on several threads.
QString OwnCopy(const QString &text) {
  return QString(text.constData(), text.size());
}

}  // namespace

QString TImageFile::Comment() {
  TImageMutexGuard guard(*FImageMutex);
  return OwnCopy(FMetaData->Comment);
}

void TImageFile::SetComment(const QString &value) {
  // The old text, whose buffer an Assign may have shared with another
  // entry, is let go under the lock as well.
  TImageMutexGuard guard(*FImageMutex);
  if (FMetaData->Comment != value) FMetaData->Comment = OwnCopy(value);
}

void TImageFile::SetInitialized(bool value) {
  TImageMutexGuard guard(*FImageMutex);
  FInitialized = value;
}

void TImageFile::SetIsFile(bool value) {
  TImageMutexGuard guard(*FImageMutex);
  FIsFile = value;
}

QString ShellTypeName(const QString &path) {
  static const QMimeDatabase database;
  const QMimeType type = database.mimeTypeForFile(path);
  if (!type.isValid()) return QString();
  return type.comment().left(80);
}

qint64 ExtensionOrderKey(const QString &path) {
  // Upper case unit by unit, so each unit of the name gives one of the key
  // (QString::toUpper would turn "ß" into two).
  quint64 key = 0;
  for (const QChar unit : PathExtension(path, false)) key = key * 256 + unit.toUpper().unicode();
  return qint64(key);
}
