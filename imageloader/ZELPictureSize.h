#pragma once
// The size of a file's picture as the loaders deliver it at full size,
// found without decoding it, for readers of metadata that have no loader's
// reading of their own (the one-file metadata reader): a camera raw file's
// developed picture (upright, as LibRaw states it), a HEIF file's primary
// picture, and otherwise what the format's header states to Qt's readers,
// OpenJPEG or ImageMagick.
// Thread contract: stateless; any thread may call at any time.

#include <QByteArray>
#include <QString>

#include "U_ZELMetaData.h"

class TFileSource;

// file: the file opened for reading; the libraries read the headers they
// need from it where they lie.
bool FilePictureSize(const QString &fileName, TFileSource &file, int &width, int &height);

// For the one-file reader of a file other than JPEG, after its EXIF was
// filled: the picture's size into the image data when mtImage is asked (the
// kind then leaves the set), and the EXIF size where IFD0 is a reduced
// preview (TZELExifAdapter::MainImageSize): the main image's, for a raw
// file the developed picture's.
void TakePictureSize(const QString &fileName, TFileSource &file, TZELMetaData &m, TMetaDataType &kinds);
