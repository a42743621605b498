#pragma once
// File names as text. A Linux name is bytes; the suite's paths are QStrings.
// A name in valid UTF-8 converts both ways without loss, and Qt's own file
// calls (QFile, QFileInfo, QDir) reach it. A name that is not comes out of
// Qt's conversion with U+FFFD for each stray byte, and that text leads back
// to another name, the one that spells U+FFFD in UTF-8: some other file, or
// none. Such a name is carried here with each stray byte as the lone
// surrogate U+DC00 + byte (the escape Python calls "surrogateescape"): the
// text stays unique, turns back into the very bytes, and tells at once that
// Qt's file calls must not be given it.
//
// Thread contract: stateless; any thread.

#include <QByteArray>
#include <QString>
#include <QStringList>

class QFontMetrics;
class QUrl;

// The name (or path) the file system gave, as text; stray bytes escaped.
QString FileNameFromBytes(const QByteArray &bytes);
// The bytes of a name made by FileNameFromBytes (or of any text name).
QByteArray FileNameToBytes(const QString &name);
// Whether Qt's file calls reach this very name: nothing in it is escaped.
bool IsTextFileName(const QString &name);
// The name for people to read: each stray byte shown as U+FFFD.
QString FileNameForDisplay(const QString &name);
// The local file a file URL names, from the URL's own bytes: a percent
// escape of a stray byte stays that byte (QUrl::toLocalFile makes it U+FFFD,
// another file's name).
QString FileNameOfUrl(const QUrl &url);
// The program's arguments after the first, each from its own bytes (Qt's
// arguments() makes stray bytes U+FFFD). An argument that is not valid
// UTF-8 is left out, and why goes to refused (NotTextFileNameError).
QStringList TextArguments(int argc, char **argv, QStringList &refused);

// Text from outside (names, paths, camera and scanner strings, metadata) put
// where Qt would read more into it than its characters. Each answers the
// text that Qt shows as exactly these characters.
//
// A place that guesses between plain text and markup (a tool tip, an item's
// Qt::ToolTipRole, the label of a QInputDialog or a QProgressDialog): Qt
// takes any text that looks like it starts with a tag, or holds "&lt;", for
// markup, and markup decodes "&#47;" into "/", so that a file may be named
// to make Qt load "/dev/zero" as an image. A text Qt would take for markup
// goes out as markup that spells the text; any other stays as it is. (A
// QLabel of our own is given Qt::PlainText instead.)
QString LiteralText(const QString &text);
// A window title: Qt takes "[*]" for the place of the modified mark and
// drops it; "[*][*]" is how a title spells "[*]". A title is one line: line
// breaks and tabs become blanks.
QString TitleText(const QString &text);
// A menu item's or a button's text: "&" marks the shortcut letter ("&&" is
// "&") and a tab starts the shortcut column; line breaks and tabs become
// blanks.
QString MenuText(const QString &text);

// A name or a value from outside set into a sentence or a title: between
// U+2068 FIRST STRONG ISOLATE and U+2069 POP DIRECTIONAL ISOLATE, so that a
// direction mark in it (a U+202E RIGHT-TO-LEFT OVERRIDE) reorders its own
// characters only, never the program's words around it. A U+2069 of the
// text that closes nothing of its own is left out, so the isolate holds.
// A name shown alone is left as it is. Empty stays empty.
QString IsolatedText(const QString &text);
// A name cut in the middle to `width` pixels of `metrics`: as it is when it
// fits, else its start, an ellipsis and its end, each part isolated so that the
// ellipsis stays between them whatever the name's direction marks do.
QString ElidedNameText(const QFontMetrics &metrics, const QString &name, int width);
// A line cut at its end to `width` pixels: as it is when it fits, else its
// start and an ellipsis, the isolates, embeddings and overrides the cut leaves
// open closed before the ellipsis, so that it stays at the end. Only the
// part that can show is measured: a value of 64,000 characters costs what
// one of a line's width does.
QString ElidedLineText(const QFontMetrics &metrics, const QString &line, int width);

// A text on one line, for what is written a line at a time (log records,
// standard error and output, a memo's lines): each control character (C0,
// DEL, C1) and each Unicode line or paragraph separator is written as an
// escape: "\n", "\r", "\t", else "\xHH" or "\uHHHH". Any other text is
// answered as it is.
QString OneLineText(const QString &text);
// Qt's own messages (its warnings, and the suite's qWarning) go on one line
// (OneLineText) to the handler that was there. Once per process, at start.
void KeepMessagesOnOneLine();

// Why a name that is not text is refused: "NAME: the file name is not valid
// UTF-8; rename the file to work on it" (not localised: for logs, errors
// and the command line).
QString NotTextFileNameError(const QString &name);
// Why count pictures of folder are not listed: "COUNT pictures of FOLDER
// are left out: their names are not valid UTF-8; rename them to show them"
// (not localised: for logs).
QString NamesLeftOutText(int count, const QString &folder);
