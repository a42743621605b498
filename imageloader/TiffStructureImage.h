#pragma once
// A file's TIFF structure, read where it lies, for a reader that parses a
// file from one pointer (the EXIF library's TIFF and raw readers): a region
// of anonymous memory the size of the file (never a mapping of the file
// itself) in which the header, every directory, the values the directories
// point to and the bytes between them stand at their own offsets, read in
// blocks through a TFileSource (stop flag, progress). The pixel data its
// strips and tiles name (and a layered file's layer data) is never read:
// those pages are never touched, hold no memory and read as zeros. The
// metadata of a 1 GB scan costs the few kilobytes of its directories.
//
// Thread contract: an image is built and read by one thread at a time.

#include <QByteArray>
#include <QString>

class TFileSource;

class TTiffStructureImage {
 public:
  // The most read for one image besides its pixel data. A file whose
  // directories, values and the bytes between them are more is read in
  // part: its directories, then its values, the smallest first, while there
  // is room. A file that is not TIFF is read whole, when it is no larger.
  static constexpr qint64 kMaxRead = qint64(64) << 20;

  TTiffStructureImage() = default;
  ~TTiffStructureImage();
  TTiffStructureImage(const TTiffStructureImage &) = delete;
  TTiffStructureImage &operator=(const TTiffStructureImage &) = delete;

  // Builds the image of the file source reads; head holds its first bytes,
  // read already. False with a reason when the file is empty, a read fails
  // or is given up, the region cannot be had, or a file that is not TIFF is
  // larger than kMaxRead.
  bool Build(TFileSource &source, const QByteArray &head, QString *error = nullptr);

  // The region: Size() bytes, the file's size up to 4 GiB - 1 (a classic
  // TIFF's offsets reach no further).
  const char *Data() const { return FData; }
  qint64 Size() const { return FSize; }
  // Bytes read from the file for it (the head given not counted).
  qint64 BytesRead() const { return FBytesRead; }

 private:
  char *FData = nullptr;
  qint64 FSize = 0;
  qint64 FBytesRead = 0;
};
