#pragma once
// The metadata of one file from one read of its head, for loaders that have
// no reader of their own and for the command-line tool: file facts, picture
// size, EXIF (with the orientation), XMP (embedded or the sidecar), IPTC,
// ICC and the program's own per-image record.
//
// JPEG files are read up to the start of the picture data; other files are
// handed to the EXIF adapter, which knows TIFF, the raw formats and the
// other containers it reads, and reads of them only the headers and
// directories it needs, never the picture data (TZELExifAdapter::DecodeFile).
// Every read goes in blocks through a TFileSource: it stops when the calling
// thread's call is given up, and tells the watchdog of its progress.
// The whole read happens under the file's read lock (U_FileAccessMutex), so
// it never sees one half of a change that writes the file and its sidecar or
// record; a thread that holds the file's write lock reads it as well. A file
// another program keeps locked past the wait it is given is read without
// the lock (BeginPictureRead).
// Thread contract: stateless (a thread keeps the buffer of its last read for
// its next one); any thread may call at any time.

#include <QString>

#include "U_FileAccessMutex.h"
#include "U_ZELMetaData.h"

// Begins a loader's read of a picture under its read lock (BeginFileRead).
// Past the wait another program's lock is given, the read goes on without
// it (a picture or its metadata to show), said in the log the first time.
// False when the wait was given up (the thread's stop flag): nothing to read.
bool BeginPictureRead(const QString &fileName, TFileAccessHandle &lock);

// Every kind this reader knows.
inline constexpr TMetaDataType kFileMetaDataKinds =
    mtSystem | mtImage | mtZEL | mtExif | mtOrientation | mtIPTC | mtICC | mtXMP;

// Fills the kinds requested in `kinds` that the file has and removes each
// filled kind from the set, as a loader does. False (with a reason) only
// when the file cannot be read at all, or its read was given up; a file
// without some kind simply leaves that kind in the set.
bool LoadFileMetaData(const QString &fileName, TZELMetaData &metaData, TMetaDataType &kinds,
                      QString *error = nullptr);

// While one is open on a thread, LoadFileMetaData there keeps the head it
// read of the file named (a JPEG's up to its picture data, the first bytes of
// any other file) and the kinds it found missing, so the loaders of one chain
// that each ask the reader read the head once between them, and a kind the
// file lacks is looked for once.
// A decoder that holds the file's bytes hands them over with OfferFileHead.
// Scopes nest; a call for another file reads as usual.
// Thread contract: a scope belongs to the thread that opened it.
class TFileHeadScope {
 public:
  explicit TFileHeadScope(const QString &fileName);
  ~TFileHeadScope();
  TFileHeadScope(const TFileHeadScope &) = delete;
  TFileHeadScope &operator=(const TFileHeadScope &) = delete;

  // The scope open on this thread for fileName, or null.
  static TFileHeadScope *For(const QString &fileName);

  QString FileName;
  QByteArray Head;            // the head read, empty before the first read
  bool Whole = false;         // Head is the whole file (a short one)
  TMetaDataType Missing = 0;  // kinds looked for and not in the file

 private:
  TFileHeadScope *FOuter;
};

// The first n bytes of the file, fewer when it is shorter: taken from an open
// scope's head when that holds them (so a loader that only sniffs the content
// does not open the file again), else read from the file with no buffer of
// more than n. Empty when the file cannot be read (or is empty).
QByteArray FileLeadingBytes(const QString &fileName, qsizetype n);

// Whether ZELLoadImageFromFile opens a scope for the loaders of its chain; on
// unless switched off. Off, each loader reads the file for itself and looks
// again for every kind: the chain's answers must not change, which is what
// the switch is there to show.
void SetChainSharesFileHead(bool on);
bool ChainSharesFileHead();

// Gives an open scope for fileName the bytes of the whole file that a decoder
// already holds: a JPEG's head is copied up to its picture data, another
// file's first bytes as the reader would read them. Does nothing without such
// a scope, or when the scope has read the file already.
void OfferFileHead(const QString &fileName, const char *data, qint64 size);
