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

 private:
  QString FFileName;
};
