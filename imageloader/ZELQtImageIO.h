#pragma once
// Reading and writing through Qt's image plugins for the loaders: the
// reader never turns the picture by its EXIF orientation (the chain does),
// checks the size in the header against what the file's size can hold for
// the formats whose coding has a floor, and against the pixel budget (as the
// plugin decodes it) before it decodes; it decodes reduced in the reduced
// load modes (in the plugin where it can, else scaled right after;
// thumbnails of PNG, TIFF, WebP and BMP through the decoders that reduce
// while they decode, ZELReducedDecode.h), and takes frame 0 of multi-frame
// files. Qt's own allocation limit (256 MB by default, which refuses a
// 100-megapixel photograph) follows the pixel budget. Files are read where
// they lie, in blocks that look at the stop flag (FileSource.h).
// Thread contract: stateless; any thread may call at any time.

#include <QByteArray>
#include <QSize>
#include <QString>

#include "EncodedBytes.h"
#include "TBitmap32.h"
#include "U_LogBase.h"
#include "ZELImageLoader.h"

class QIODevice;
class QImageReader;

// Whether the suite reads files of a format of Qt's plugins. MNG (and its
// JPEG-coded JNG) is never read: its reader plays the animation's loops to
// reach the first frame, and a loop that never runs out never gives it back.
// A reader set to another format still hands content it recognises to the
// plugin that reads it, so the readers below refuse such content by its own
// signature, whatever the file is named.
bool ReadsQtFormat(const QByteArray &format);

// Sets Qt's allocation limit to the pixel budget in bytes (4 bytes a pixel),
// so that a picture within the budget gets through as the 4-byte pixels
// the readers here have Qt decode into. Qt keeps one limit for the
// process: it changes only when the budget does.
void RaiseQtAllocationLimit();

// libtiff, under Qt's TIFF plugin, tells what it finds odd in a file
// (unknown tags, missing fields) through two process-wide handlers that
// print to standard error. From the first call on (once per process; the
// readers below call it before Qt may load the plugin), its warnings go to
// the program's log as LK_VERBOSE lines and its errors as LK_WARNING lines,
// from whichever thread decodes; a program without a log drops them. Its
// notices of unknown private tags (32768 and above, which every camera raw
// file carries) are dropped, and so is all it says while the call it runs in
// is given up (a read given up makes a valid file look broken). The reader's
// own answer says whether a picture was read.
void RouteTiffMessagesToLog();

// While one lives on a thread, the notices libtiff gives there are kept
// instead of logged, and at its end they become one line naming the file:
// the first notice and how many more (LK_WARNING when any was an error,
// else LK_VERBOSE). The plugin opens a file several times for one load
// (to tell its format, its size, its pixels), each time with the same
// notices. Scopes nest; the innermost keeps them.
// Thread contract: a scope belongs to the thread that made it.
class TTiffNoticeScope {
 public:
  explicit TTiffNoticeScope(const QString &fileName);
  ~TTiffNoticeScope();
  TTiffNoticeScope(const TTiffNoticeScope &) = delete;
  TTiffNoticeScope &operator=(const TTiffNoticeScope &) = delete;
  void Add(TLog_Kind kind, const QString &notice);

 private:
  QString FFileName, FFirst;
  int FCount = 0;
  TLog_Kind FKind = LK_VERBOSE;
  TTiffNoticeScope *FOuter;
};

// Decodes frame 0 of the file into bitmap (32-bit BGRA, alpha as stored),
// reduced as ReducedDecodeDenominator says for the mode, or for a thumbnail
// of the formats ZELReducedDecode.h reads as it says. The file is read where
// it lies (FileSource.h), never whole and never mapped: Qt's readers through
// a TFileSourceDevice, the decoders of ZELReducedDecode.h and the checks
// above through the same source. format: Qt's name, or empty to let the
// content decide. False with a reason on failure (a read given up says so);
// bitmap is then untouched.
bool ReadQtImageFile(const QString &fileName, TBitmap32 &bitmap, QString *error = nullptr,
                     const QByteArray &format = {}, E_LOAD_MODE LoadMode = LM_FULLVIEW);
// The same from bytes a loader has open already (a file source, a stream, a
// range of a file).
bool ReadQtImageBytes(const TEncodedBytes &bytes, TBitmap32 &bitmap, QString *error = nullptr,
                      const QByteArray &format = {}, E_LOAD_MODE LoadMode = LM_FULLVIEW);
// The same from a file in memory (a picture inside another file, a test's).
bool ReadQtImageData(const QByteArray &data, TBitmap32 &bitmap, QString *error = nullptr,
                     const QByteArray &format = {}, E_LOAD_MODE LoadMode = LM_FULLVIEW);
// The size in the header alone, without decoding; an invalid size when the
// plugin cannot tell or nothing reads the file.
QSize QtImageSize(const QString &fileName);
// The same from a reader that can read what it is set to. Never asks the
// plugin what would take the picture's memory (Qt's WebP reader takes an
// animation's canvas when asked its size).
QSize QtImageSize(QImageReader &reader);

// Encodes bitmap with Qt's writer for format ("bmp", "png", "tiff"). dpi
// above -1 becomes the picture's resolution in dots per metre.
bool WriteQtImage(const TBitmap32 &bitmap, const char *format, float dpi, QByteArray &out,
                  QString *error = nullptr);
