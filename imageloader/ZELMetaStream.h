#pragma once
// The program's own per-image record (interest and comment), kept beside the
// picture data in the image file's extended attribute "user." + the stream
// name, so it travels with the file on copies that keep attributes and needs
// no privileges. The body is a one-element XML document in UTF-8:
//   <ZELMetaData Interest="4" Comment="..."/>
// Records written as ISO-8859-1 by older versions still read.
// Thread contract: none; callers serialise access to one file.

#include <QString>

#include "FileStreams.h"

class TZELMetaData;

class TZELMetaStream {
 public:
  explicit TZELMetaStream(const QString &fileName) : FFileName(fileName) {}

  // Stores the record of metaData. Quiet by design (a file system without
  // user attributes simply keeps no record); the answer and status say what
  // happened for callers that report it. A record equal to the stored one is
  // not written again; a stored record that could not be read (see load) is
  // never replaced.
  bool update(TZELMetaData &metaData, TStreamStatus *status = nullptr);
  // Reads the record into Interest and Comment; other fields stay. A missing
  // or unreadable record changes nothing; an unreadable one is marked on
  // metaData (RecordUnreadable).
  bool load(TZELMetaData &metaData, TStreamStatus *status = nullptr);

  // Whether the file's file system keeps user extended attributes, and so a
  // record (vfat, exfat and many network mounts keep none). Asked before a
  // change is written, so a change that could not be kept writes nothing.
  bool kept(const TZELMetaData &metaData) const;

 private:
  QString FFileName;
};

// For a file whose file system keeps no records (kept() false): why the
// record of metaData cannot simply be left out, or empty when the picture
// itself holds all of it: no comment, and the rating either written into
// the file (ratingsInFile) or none to keep.
QString RecordlessRefusal(const QString &fileName, const TZELMetaData &metaData, bool ratingsInFile);
