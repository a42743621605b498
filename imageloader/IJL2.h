#pragma once
// The JPEG loader (first of the default loader list) with its small helpers:
// the line-form EXIF reader the loader takes the orientation from, and
// TZELMutex, a lock by name for code that must not run twice at once in any
// of the user's processes.
//
// Thread contract: the loader keeps nothing between calls and serves every
// thread at once. A TZELMutex object may be shared by threads.

#include <QString>
#include <QStringList>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "ZELImageLoader.h"

class QIODevice;
class TFileSource;
class TNamedLock;

// A JPEG file as the JPEG loader reads it: where it lies (FileSource.h),
// block by block, never whole and never mapped, so a file that another
// program cuts short or rewrites meanwhile gives a failed load, not a
// signal; and whether it changed since it was opened (its size or its
// times of change), which fails the load as well.
class TJpegFile {
 public:
  explicit TJpegFile(const QString &fileName);
  ~TJpegFile();
  TJpegFile(const TJpegFile &) = delete;
  TJpegFile &operator=(const TJpegFile &) = delete;

  bool IsOpen() const;
  TFileSource &Source() { return *FSource; }
  bool Changed() const;

 private:
  std::unique_ptr<TFileSource> FSource;
  bool FStated = false;
  qint64 FSize = 0;
  qint64 FModified[2] = {}, FChanged[2] = {};  // seconds and nanoseconds
};

// Reads IFD0, the Exif directory and IFD1 of the EXIF block that directly
// follows the start of a JPEG stream (or a 16-byte APP0 segment, which sets
// offset to 18) as lines "$<tag in hex>=<value>": texts, SHORT and LONG
// values joined by ",", other types empty. Every count and offset is bounded
// by the segment; values outside it read as empty. False without an Exif
// directory or IFD1. The stream is left at position 0.
bool ReadJpegExifTags(QIODevice *stream, QStringList &list, qint32 &offset);

// A mutex by name: an in-process mutex (threads sharing one object) plus a
// lock file of the same name (other objects and other processes). Unnamed,
// it is the in-process mutex alone.
class TZELMutex {
 public:
  explicit TZELMutex(const QString &name = QString());
  ~TZELMutex();
  TZELMutex(const TZELMutex &) = delete;
  TZELMutex &operator=(const TZELMutex &) = delete;

  void lock();
  void unlock();
  // lock() for a call that may be given up (AbandonableCall.h): waits in
  // short slices, as a call waiting for work not its own (TCallWaiting),
  // looking at the calling thread's cancel flag between them, and once more
  // when it has the lock. False, holding nothing, when the flag was raised.
  bool LockUnlessCancelled();

 private:
  void UnlockLocal();
  // The lock among this program's threads: a flag under a mutex, waited
  // for on a condition in slices.
  std::mutex FLocalMutex;
  std::condition_variable FLocalFree;
  bool FLocalHeld = false;
  std::unique_ptr<TNamedLock> FMutex;
};

// The JPEG loader over libjpeg-turbo (linked, so always there): .JPG, .JPEG
// and .JPS. Previews decode at 1/2, 1/4 or 1/8 straight from the compressed
// data when the picture is more than 4, 16 or 64 times the preview target;
// thumbnails are the EXIF thumbnail when the file has a usable one (with a
// thumbnail's sides: TZELJpegDecoder::DecodeThumbnail), else a 1/8 decode.
// The chain turns the result by its orientation, not the loader.
class TZELIJL2Loader : public TZELImageLoader {
 public:
  bool IsValidFormat(const QString &filename) override;
  E_LOAD_RESULT LoadFromValidFile(TBitmap32 &bitmap, const QString &filename, E_LOAD_MODE LoadMode) override;
  // The file facts through the base, the picture size from the header alone
  // (mtImage) and the orientation (mtOrientation).
  E_LOAD_RESULT LoadMetaDataFromValidFile(TZELMetaData &MetaData, const QString &filename,
                                          TMetaDataType &MetaDataType) override;
  E_LOAD_RESULT LoadFromValidStream(TBitmap32 &, QIODevice &, E_LOAD_MODE) override { return LOAD_ERROR; }
  E_LOAD_RESULT SaveToStream(const TBitmap32 &, TZELMetaData *, QIODevice &) override { return LOAD_ERROR; }
  E_LOAD_RESULT SaveThumbFile(const TBitmap32 &, const QString &, int) override { return LOAD_ERROR; }
  // It reads only the metadata decoding needs: in a chain the one-file
  // reader stands in for it, sharing the bytes the decode read.
  bool ChainAsksMetaData() const override { return false; }

  // The preview scale for a picture: 8, 4, 2 or 1.
  static int PreviewDenominator(int width, int height);
  // The EXIF thumbnail of a JPEG stream (IFD1's JPEG, checked to lie inside
  // its APP1 segment and to start as a JPEG); empty when there is none.
  static QByteArray ExifThumbnail(const uchar *data, qint64 size);

 protected:
  // The file a load or a metadata read reads, opened; null (or not open)
  // when it cannot be. Here a regular file opened as RegularFile.h opens.
  virtual std::unique_ptr<TJpegFile> OpenFile(const QString &filename) const;
};
