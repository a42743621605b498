#pragma once
// Path texts and file-system calls shared by the whole suite. Paths are Linux
// paths: "/" is the only separator, ":" and "\" are ordinary name characters.
//
// Thread contract: every function may be called from any thread except
// UniMessageBox, which shows a window and so belongs to the GUI thread.

#include <QIcon>
#include <QRect>
#include <QString>
#include <QStringList>

class QMimeData;
class QPainter;

// ---------------------------------------------------------------------------
// Path texts (no file-system access)

// path + "/" unless it already ends with one; empty stays empty.
QString AddTrailingBackslash(const QString &path);
// path without one trailing "/". The root "/" stays the root.
QString RemoveTrailingBackslash(const QString &path);
// The text after the last "/"; the whole text when there is none.
QString PathFileName(const QString &path);
// The text before the last "/" (withDelimiter: up to and including it); empty
// when there is no "/". A file in the root has the folder "/" in both modes.
QString PathFolder(const QString &path, bool withDelimiter);
// ".jpg" (or "jpg" withoutDot) when the file name holds a dot; else empty.
QString PathExtension(const QString &path, bool withoutDot);
// The file name without its last "." and what follows.
QString PathFileNameWithoutExt(const QString &path);
// path with its extension replaced by newExtension (given with its dot), or
// newExtension appended when the file name has none.
QString PathChangeExtension(const QString &path, const QString &newExtension);
