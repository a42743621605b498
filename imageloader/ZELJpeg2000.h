#pragma once
// JPEG 2000 (JP2 files and bare codestreams) through OpenJPEG, from a file
// read where it lies (OpenJPEG's stream reads it through a buffer of a
// block, seeking where it needs to; a read given up stops the decode) or
// from memory, into a 32-bit BGRA bitmap: grey, grey with alpha, RGB and RGBA, any
// precision (scaled to 8 bits), subsampled components stretched to the
// picture. Thumbnails and previews decode at a reduced resolution (the
// codestream's own lower resolutions, as far as it has them), so a thumbnail
// never decodes the whole picture. The size to be delivered is checked
// against the pixel budget before anything is decoded, and the picture is
// decoded in bands of rows of tiles straight into the bitmap, so OpenJPEG's
// own samples (4 bytes each, twice) are held beside the picture for a band
// at a time, never beyond the budget's bytes, and no tile is decoded again
// for every band. A row of tiles taller than a band is decoded in passes
// over areas of it: a few where its samples are beyond the budget (a
// picture that would need more is refused at once with that reason), and
// as many as keep each pass a short step of OpenJPEG's work, since OpenJPEG
// looks at nothing within one and a decode given up stops only between
// them. A large picture's bands of short tiles are decoded side by side on
// the worker pool (U_ZelMP.h), each through a codec of its own, as many at
// once as the budget holds; large tiles are shared out among OpenJPEG's own
// threads, one per processor of the pool, which end with the decode. Every
// band and every tile OpenJPEG reads is a step of the decode's progress
// (DecodeProgress.h).
// The library's messages go nowhere.
// Thread contract: stateless; any thread may decode at any time (the pool's
// threads decode under the caller's stop flag).

#include <QByteArray>
#include <QString>

#include "TBitmap32.h"
#include "ZELImageLoader.h"

class TFileSource;

bool IsJpeg2000Data(const QByteArray &data);
// Reduced as ReducedDecodeDenominator says for the mode, down to the
// codestream's lowest resolution. bandRows: the rows of short tiles a band
// holds; 0 for as many as 64 MB of OpenJPEG's samples hold, or a share of
// the picture for the bands decoded side by side (the pixels do not depend
// on it). passes, when given, is set to the bands decoded: each a pass of
// OpenJPEG over the tiles it touches or an area of them.
bool DecodeJpeg2000(const QByteArray &data, TBitmap32 &bitmap, QString *error = nullptr,
                    E_LOAD_MODE LoadMode = LM_FULLVIEW, int bandRows = 0, int *passes = nullptr);
bool DecodeJpeg2000(TFileSource &file, TBitmap32 &bitmap, QString *error = nullptr,
                    E_LOAD_MODE LoadMode = LM_FULLVIEW);
// The size from the header alone.
bool Jpeg2000Size(const QByteArray &data, int &width, int &height);
bool Jpeg2000Size(TFileSource &file, int &width, int &height);
