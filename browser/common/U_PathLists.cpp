/*
 * Checks each path in turn and gathers one message line for each name that cannot go into the
 * list.
 */
#include "U_PathLists.h"

#include "FileNameText.h"
#include "LocaliseInCode.h"
#include "Various_utils_Qt.h"

QString PathListProblem(const QStringList &paths) {
  QStringList problems;
  for (const QString &path : paths) {
    // The name as it would read, its line breaks made visible.
    QString shown = FileNameForDisplay(path);
    // Keeps a reported name on one line: a break between "a" and "b" shows as a\nb.
    shown.replace(u'\r', QStringLiteral("\\r")).replace(u'\n', QStringLiteral("\\n"));
    // Tested first, so a name with both problems is reported once, as invalid UTF-8.
    if (!IsTextFileName(path))
      problems << SafeFormat(localise_in_code(QStringLiteral("\"%s\": the name is not valid UTF-8")),
                             {IsolatedText(shown)});
    else if (path.contains(u'\r') || path.contains(u'\n'))
      problems << SafeFormat(localise_in_code(QStringLiteral("\"%s\": the name holds a line break")),
                             {IsolatedText(shown)});
  }
  if (problems.isEmpty()) return QString();
  return localise_in_code(
             QStringLiteral("Nothing was written: these names cannot go into a list of one name a line:")) +
         u'\n' + problems.join(u'\n') + u'\n' + localise_in_code(QStringLiteral("Rename them first."));
}
