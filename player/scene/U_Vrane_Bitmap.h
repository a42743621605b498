#pragma once
// The 32-bit bitmap through which the player loads, scales and draws into
// pictures before they become textures.
//
// Thread contract: as TBitmap32 — not synchronised; a bitmap is made and
// used by one thread at a time (the pre-render thread, or the GUI thread).

#include <QString>

#include "AbandonableCall.h"
#include "TBitmap32.h"
#include "U_Vrane_Font.h"

class TZELMetaData;

class TVrane_Bitmap : public TBitmap32 {
 public:
  TVrane_Bitmap() = default;
  TVrane_Bitmap(int W, int H) : TBitmap32(W, H) {}
  // A copy of src.
  explicit TVrane_Bitmap(const TBitmap32 &src) : TBitmap32(src) {}
  // src resampled to W x H (bilinear, one thread).
  TVrane_Bitmap(const TBitmap32 &src, int W, int H);
  // The picture of a file in preview size, upright (and unmirrored) by its
  // EXIF orientation, however long its decode takes while it progresses (a
  // decode watched on its progress, AbandonableCall.h, of the show's own).
  // A file that cannot be loaded, or whose decode was given up for making no
  // progress, gives the loaders' placeholder picture; one whose decode could
  // not start (the show's decodes given up still run) the placeholder's black
  // field without its words; an exception during the load a 2 x 2 cleared
  // bitmap.
  explicit TVrane_Bitmap(const QString &FileName);
  // The owner of the show's decodes: its decodes given up hold back only its
  // own.
  static const TCallOwnerPtr &CallOwner();

  // The thumbnail of a file (ZELLoadThumbFromFile); 0 x 0 when that does
  // not succeed.
  static TVrane_Bitmap CreateThumb(const QString &FileName, int Level);

  // Every pixel to that colour and opacity.
  void Clear(const TColor4b &Color);
  using TBitmap32::Clear;
  // One line of text centred in the width W, standing on the bottom of the
  // box (Y + H); X, Alignment and VerticalAlignment are not used. An outline
  // is drawn first, four times, offset right, down, left and up. Point sizes
  // are taken at 96 dpi.
  void RenderText(int X, int Y, int W, int H, const QString &text, const TVrane_Font &Font, int Alignment,
                  int VerticalAlignment, int AntialiasingLevel);
  // The loaders' answer for the file form; LOAD_SUCCESS for the others.
  int LoadResult = 1;

 private:
  void Lock(int, int, int, int) {}
  void Unlock() {}
};

// Why a picture did not load, in words, for the log: the pixel budget's
// refusal, else the loaders' reason (LoadFailureReason), else what the
// result code says.
QString LoadFailureText(int result, const QString &refusal, const QString &reason);

// A file's thumbnail. Level 1: the system's thumbnail cache, else the
// loaders' own thumbnail, else the suite's cached thumbnail file. Other
// levels (with a default loader only): the suite's cached thumbnail file,
// else the picture fitted to 512 x 512, turned upright by its EXIF
// orientation (mirrored and upside-down ones too) and saved as the cached
// thumbnail. MetaData, when given, receives the EXIF block of a picture
// loaded whole. Answers the loaders' result.
int ZELLoadThumbFromFile(TBitmap32 &Bitmap, TZELMetaData *MetaData, const QString &FileName, int Level);
