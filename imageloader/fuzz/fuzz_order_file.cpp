// A folder's custom order file as the photo browser reads it: the names it
// keeps, the list put in its order and the list loaded from it; then the
// list saved in the list's own form, which must read back as the same names
// and modes.

#include <QDir>
#include <QTemporaryDir>

#include "FuzzFiles.h"
#include "U_ImageFileList.h"

namespace {

struct TScratch {
  QTemporaryDir Dir;
  QString Folder, Cache;
  TScratch() {
    Folder = Dir.filePath(QStringLiteral("photos"));
    Cache = Dir.filePath(QStringLiteral("cache"));
    if (!QDir().mkpath(Folder) || !QDir().mkpath(Cache)) __builtin_trap();
  }
};

const QString kOrderName = QStringLiteral(".ZELLumivue");

QStringList Names(const TImageFileList &list) {
  QStringList names;
  for (int i = 0; i < list.Count(); ++i) names << list.GetItem(i)->Name();
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static TScratch scratch;
  const QString orderFile = scratch.Cache + QLatin1Char('/') + kOrderName;
  WriteFuzzFile(orderFile, QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));

  const TCustomOrder order = ReadCustomOrderFile(orderFile, scratch.Folder);
  if (!order.Found) __builtin_trap();
  for (const QString &name : order.Names)
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String("..")) __builtin_trap();

  // A folder's list put in the file's order: the same entries, reordered.
  TImageFileList list;
  for (const char *name : {"a.jpg", "b.jpg", "c.png"}) list.Add(scratch.Folder + QLatin1Char('/') + name);
  for (int i = 0; i < order.Names.size() && i < 3; ++i)
    list.Add(scratch.Folder + QLatin1Char('/') + order.Names[i]);
  QStringList before = Names(list);
  int sort = -1, crease = -1;
  list.OrderListFrom(sort, crease, scratch.Cache, scratch.Folder, kOrderName);
  QStringList after = Names(list);
  before.sort();
  after.sort();
  if (before != after) __builtin_trap();

  TImageFileList loaded;
  loaded.LoadListFrom(scratch.Cache, scratch.Folder, kOrderName);
  if (loaded.Count() != order.Names.size()) __builtin_trap();

  loaded.SaveListTo(scratch.Cache, scratch.Folder, kOrderName, sort, crease != 0);
  const TCustomOrder saved = ReadCustomOrderFile(orderFile, scratch.Folder);
  if (!saved.HasHeader || saved.Names != order.Names || saved.SortMode != sort ||
      saved.CreaseMode != (crease != 0 ? 1 : 0))
    __builtin_trap();
  return 0;
}
