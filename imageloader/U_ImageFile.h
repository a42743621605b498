#pragma once
// One entry of an image list: a file or folder with the text shown for it,
// its type description, a sort key from its extension, a selection flag and
// its metadata, loaded on first demand by Init.
//
// Thread contract: the entry's lock (ImageMutex) guards Rate, Comment,
// Initialized and IsFile writes, the copy operations and Init, so background
// threads and the GUI thread may use those at once; Init holds it for the
// whole load, so they wait until the metadata is there. Name, DisplayName,
// TypeName, TypeOrd, Selected and MetaData are plain fields, changed only by
// the list's owner on the GUI thread.

#include <QString>
#include <atomic>
#include <functional>
#include <memory>

#include "U_ImageMutex.h"
#include "U_ZELMetaData.h"

class TImageFile;
using TOnSelectedEvent = std::function<void(TImageFile *Sender)>;

class TImageFile {
 public:
  explicit TImageFile(const QString &fileName);
  ~TImageFile();
  TImageFile(const TImageFile &) = delete;
  TImageFile &operator=(const TImageFile &) = delete;

  // Copies name, display name, type name and key, IsFile, Initialized and
  // the metadata; the selection flag and its event stay the receiver's.
  void Assign(const TImageFile &ImageFile);
  // The entry's metadata becomes a copy of MetaData.
  void Assign(const TZELMetaData &MetaData);
  // MetaData becomes a copy of the entry's metadata.
  void AssignToMetaData(TZELMetaData &MetaData);
  // Once: a file's metadata (every kind up to XMP, as a preview load would
  // read it), its type description and its sort key. A folder loads nothing
  // and keeps an empty type description. Later calls do nothing.
  void Init();

  const QString &Name() const { return FName; }
  void SetName(const QString &value) { FName = value; }
  const QString &DisplayName() const { return FDisplayName; }
  void SetDisplayName(const QString &value) { FDisplayName = value; }
  const QString &TypeName() const { return FTypeName; }
  qint64 TypeOrd() const { return FTypeOrd; }
  bool Selected() const { return FSelected; }
  // Stores the flag, then tells OnSelected.
  void SetSelected(bool value);
  const TOnSelectedEvent &OnSelected() const { return FOnSelected; }
  void SetOnSelected(TOnSelectedEvent value) { FOnSelected = std::move(value); }
  // The star rating as the metadata model reads it (the largest source).
  int Rate();
  // Every rating source the metadata model keeps becomes value; nothing
  // changes when all of them hold it already.
  void SetRate(int value);
  QString Comment();
  void SetComment(const QString &value);
  bool Initialized() const { return FInitialized.load(); }
  void SetInitialized(bool value);
  bool IsFile() const { return FIsFile.load(); }
  void SetIsFile(bool value);
  TZELMetaData &MetaData() { return *FMetaData; }
  const TZELMetaData &MetaData() const { return *FMetaData; }
  TImageMutex &ImageMutex() const { return *FImageMutex; }

 private:
  QString FName;
  QString FDisplayName;
  QString FTypeName;
  qint64 FTypeOrd = 0;
  bool FSelected = false;
  TOnSelectedEvent FOnSelected;
  std::atomic<bool> FInitialized{false};
  std::unique_ptr<TZELMetaData> FMetaData;
  std::unique_ptr<TImageMutex> FImageMutex;
  std::atomic<bool> FIsFile{false};
};

// The desktop's description of the file's type ("JPEG image"), at most 80
// characters; empty when there is none.
QString ShellTypeName(const QString &path);
// A sort key of the extension: its UTF-16 units in upper case, each shifting
// the key by 8 bits (".JPG" gives 0x2E4A5047); 0 without an extension. Case
// does not matter; of a longer ASCII extension only the last 8 characters
// count.
qint64 ExtensionOrderKey(const QString &path);
