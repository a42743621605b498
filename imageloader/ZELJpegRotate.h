#pragma once
// Turning JPEG files by right angles without loss.
//
// The file's compressed picture is turned by libjpeg-turbo's lossless
// transform: the coefficients move, nothing is decoded. The transform is the
// turn the loaders show for the file's EXIF orientation (3 always, the
// quarter turns and mirrors only while the picture is wider than high, as
// ApplyExifOrientation does) followed by the asked angle, so the picture
// looks turned by that angle afterwards and its orientation says 1.
//
// Every metadata segment (APPn, COM) is kept byte for byte and in order,
// with these edits in place: the EXIF orientation becomes 1, the EXIF and XMP
// pixel dimensions swap when the sides swap, the XMP tiff:Orientation becomes
// 1, and the EXIF thumbnail is turned within the bytes it had (re-encoded, and
// at worst reduced, when its turned form does not fit; emptied, so readers
// decode the picture instead, when not even that fits). Data after the
// picture's end (appended previews) is kept, and Multi-Picture offsets are
// moved with it. Segments between the scans of the picture (a progressive
// one's) stay between the same scans; where the turned picture is scanned
// otherwise than the original (the library writes its own progression),
// they would have no place, and the turn is refused.
//
// Where the picture's size is not a whole number of MCUs along an edge the
// turn would move, a lossless turn is impossible without cutting the edge;
// nothing is cut: the picture is decoded, turned and encoded again at quality
// 92 in the same subsampling (4:2:2 and 4:4:0 trade places with the sides),
// through the YCbCr planes when it can, so no colour conversion is added.
//
// The file is replaced in one step (ReplaceFileContents: mode, owner and the
// user.* attributes kept) while the file's write lock is held. Only JPEG
// content is turned, whatever the name says. The log tells which path ran.
// Thread contract: stateless; any thread may turn files at any time.

#include <QString>

enum class TRotateResult { Turned, NotRightAngle, NotJpeg, Unreadable, SegmentsBetweenScans, WriteFailed };

struct TRotateOutcome {
  TRotateResult Result = TRotateResult::Unreadable;
  bool Fallback = false;  // turned by decoding and encoding again
  QString Message;        // for the user, on refusals (localised); empty otherwise
  QString Detail;         // the reason of a refusal, in English, as logged
};

// Turns fileName clockwise by angle degrees (any multiple of 90, negative
// allowed; 450 is 90). An angle that is not a right angle, or one that comes
// to no turn (0, 360, ...), writes nothing and answers NotRightAngle with no
// message. Refusals leave the file as it was and carry "Unable to rotate
// \"<file>\"" (through the localiser); the reason goes to the log.
TRotateOutcome RotateJpegFile(const QString &fileName, int angle);

// The transform of a turn as libjpeg-turbo numbers it (TJXOP_*): the
// orientation's turn for a picture of width x height, then angle (0, 90, 180
// or 270 after normalising). Exposed for tests and benchmarks.
int JpegRotateTransform(int orientation, int width, int height, int angle);
