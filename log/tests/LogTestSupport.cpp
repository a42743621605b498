/*
 * Writes log files, adds file entries to a log, and reads saved logs back for comparison. ReadLog
 * swaps varying time stamps for a fixed mark that Line also puts in expected texts, so the two
 * compare directly. Format errors surface as test failures, not return values.
 */
#include "LogTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

QStringList ReadLog(const QString &file) {
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly)) {
    ADD_FAILURE() << "cannot read " << file.toStdString();
    return {};
  }
  QByteArray data = in.readAll();
  EXPECT_TRUE(data.startsWith("\xEF\xBB\xBF")) << "no byte order mark in " << file.toStdString();
  data.remove(0, 3);
  EXPECT_TRUE(data.isEmpty() || data.endsWith("\r\n")) << file.toStdString();
  QStringList lines = QString::fromUtf8(data).split(QStringLiteral("\r\n"));
  // Splitting "a\r\n" gives "a" and an empty piece; dropping that piece leaves one line, and an
  // empty log gives none.
  if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
  static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\t"));
  for (QString &line : lines) {
    EXPECT_FALSE(line.contains(QLatin1Char('\n')) || line.contains(QLatin1Char('\r'))) << line.toStdString();
    if (!line.contains(QLatin1Char('\t'))) continue;  // blank separators, lines a test wrote
    const auto match = stamp.match(line);
    EXPECT_TRUE(match.hasMatch()) << line.toStdString();
    // The match is 20 characters including the tab; replacing 19 keeps the tab, so "2024-01-02
    // 03:04:05\tx" becomes "T\tx".
    if (match.hasMatch()) line.replace(0, match.capturedLength() - 1, QStringLiteral("T"));
  }
  return lines;
}

TLogFile &AddTestFile(TCustomLog &log, const QString &folder, const QString &fileName,
                      TLog_Storage_Style style, TLog_Save_Trigger trigger) {
  TLogFile &file = log.Files().Add();
  file.location = SP_ABSOLUTE;
  file.path = folder;
  file.SetFilename(fileName);
  file.storage_style = style;
  file.trigger = trigger;
  file.save_in_logfile = LOG_KINDS_ALL_BUT_DBG5 & ~KindBit(LK_DECORATION);
  return file;
}

void WriteLogFile(const QString &file, const QStringList &lines) {
  QDir().mkpath(QFileInfo(file).path());
  QFile out(file);
  // A failed ASSERT returns from this function only, so the calling test runs on.
  ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QByteArray data("\xEF\xBB\xBF");
  for (const QString &line : lines) data += line.toUtf8() + "\r\n";
  out.write(data);
}

QString Line(TLog_Kind kind, const QString &text) {
  return QStringLiteral("T\t") + KindDisplayName(kind) + QLatin1Char('\t') + text;
}
