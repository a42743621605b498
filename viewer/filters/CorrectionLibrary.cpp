/*
 * Turns a configured folder and a file name into a loaded library with its entries bound, and runs
 * calls into such a library on a copy of the picture. The bindings load first, then pass each
 * correction through CallOnCopy with their own mutex.
 */
#include "CorrectionLibrary.h"

#include <QDir>
#include <QFile>
#include <exception>

#include "CustomLog.h"
#include "ZelRegistry.h"

QString CorrectionLibraryFolder() {
  return TZelRegistry::ReadString(TRegRoot::HKEY_CURRENT_USER, QStringLiteral("Software\\ZEL"),
                                  QStringLiteral("Athentech"), QString());
}

std::unique_ptr<TDynamicLibrary> LoadCorrectionLibrary(const QString &fileName,
                                                       const std::vector<TDynamicLibrary::TEntry> &entries) {
  const QString folder = CorrectionLibraryFolder();
  // Tested before the absolute check, which an empty folder would also fail, so that having no
  // folder is logged as information and not as a warning.
  if (folder.isEmpty()) {
    GlobalAddLog(LK_INFO, fileName + QStringLiteral(": no folder is set (Athentech); not loaded"));
    return nullptr;
  }
  if (!QDir::isAbsolutePath(folder)) {
    GlobalAddLog(LK_WARNING,
                 fileName + QStringLiteral(": the folder \"") + folder + QStringLiteral("\" is not absolute; not loaded"));
    return nullptr;
  }
  const QString path = QDir::cleanPath(folder + QLatin1Char('/') + fileName);
  std::string error;
  auto library = TDynamicLibrary::Load(QFile::encodeName(path).toStdString(), &error);
  // A library that lacks an entry is dropped here, so both kinds of failure share the log line
  // below.
  if (library && !library->BindAll(entries, &error)) library.reset();
  if (!library) {
    GlobalAddLog(LK_WARNING, path + QStringLiteral(": not loaded: ") + QString::fromLocal8Bit(error.c_str()));
    return nullptr;
  }
  GlobalAddLog(LK_INFO, path + QStringLiteral(": loaded"));
  return library;
}

bool CallOnCopy(std::mutex &lock, TBitmap32 &bitmap, const std::function<bool(TBitmap32 &)> &call, const char *what) {
  try {
    TBitmap32 copy(bitmap);
    if (copy.Empty()) return false;
    bool ok;
    {
      // Held for the call alone, so copying does not hold up other threads. It guards the library,
      // not bitmap, which no other thread may change meanwhile.
      std::lock_guard guard(lock);
      ok = call(copy);
    }
    if (ok) bitmap = std::move(copy);
    return ok;
  } catch (const std::exception &e) {
    GlobalAddLog(LK_ERROR, QString::fromLatin1(what) + QStringLiteral(" failed: ") + QString::fromLocal8Bit(e.what()));
  } catch (...) {
    GlobalAddLog(LK_ERROR, QString::fromLatin1(what) + QStringLiteral(" failed"));
  }
  return false;
}
