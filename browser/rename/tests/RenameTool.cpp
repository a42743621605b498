// zel_rename_tool FOLDER OLD=NEW...: renames files of FOLDER through the
// batch rename's run, as the dialog does, for tests that need it in a
// process of its own next to another writer (zeltool). A file another
// writer holds is waited for: "busy NAME" goes to standard output each time
// the wait is asked about. Any other question is answered Abort. Prints the
// report; exit status 0 only when every file was renamed.

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

#include "U_FileAccessMutex.h"
#include "U_RenameEngine.h"

int main(int argc, char *argv[]) {
  QCoreApplication app(argc, argv);
  FileAccessMutexEnabled = true;
  const QStringList args = app.arguments().mid(1);
  if (args.size() < 2) {
    std::fputs("usage: zel_rename_tool FOLDER OLD=NEW...\n", stderr);
    return 2;
  }
  TRenameEngine engine;
  engine.SetSettings(TRenameSettings());
  QList<TTreeData> rows = engine.ListFolder(args[0]);
  for (TTreeData &row : rows) row.FNewName = row.FOrgName;
  for (const QString &pair : args.mid(1)) {
    const QStringList names = pair.split(u'=');
    for (TTreeData &row : rows)
      if (names.size() == 2 && row.FOrgName == names[0]) row.FNewName = names[1];
  }
  TRenameHooks hooks;
  hooks.LockWaitMs = 100;
  hooks.Busy = [](const QString &text) {
    std::printf("busy %s\n", qPrintable(text));
    std::fflush(stdout);
    return TRenameAnswer::Retry;
  };
  hooks.Ask = [](const QString &text) {
    std::printf("asked %s\n", qPrintable(text));
    return TRenameAnswer::Abort;
  };
  const TRenameReport report = RunRenames(rows, hooks);
  std::printf("%s\n", qPrintable(RenameReportText(report, nullptr)));
  return !report.Cancelled && report.Renamed == report.Listed ? 0 : 1;
}
