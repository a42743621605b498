#pragma once
// Helpers shared by the log tests: reading a saved log back and setting up
// log files in a test folder.

#include <QString>
#include <QStringList>
#include <ostream>

#include "CustomLog.h"

// The lines of a saved log, each record line's time stamp checked and replaced by "T", so
// files can be compared with fixed texts. Fails the test when the file lacks
// the UTF-8 byte order mark, a line lacks its CR LF, or a stamp is malformed.
QStringList ReadLog(const QString &file);

// A log file entry written to folder/fileName, keeping every kind but the
// session banners, newest first.
TLogFile &AddTestFile(TCustomLog &log, const QString &folder, const QString &fileName,
                      TLog_Storage_Style style = LSS_APPEND_TOP,
                      TLog_Save_Trigger trigger = LST_AT_PROGRAM_CLOSE);

// Writes a file as the log writes it: UTF-8 with a byte order mark, CR LF.
void WriteLogFile(const QString &file, const QStringList &lines);

// "T\t<kind name>\t<text>", the form ReadLog gives a record line.
QString Line(TLog_Kind kind, const QString &text);

// Readable failure messages for texts.
inline void PrintTo(const QString &text, std::ostream *os) {
  *os << '"' << text.toStdString() << '"';
}
