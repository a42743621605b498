#pragma once
// Which loaders each program registers, and in what order. A program's
// order is data: a list of loader class names (one may be made the default
// loader). One table turns a class name into a new loader of that class, and
// one routine registers an order through it, so every program reaches every
// format the same way.
//
// The names are those of the Windows loader classes, which this port keeps:
// TZELIJL2Loader is the JPEG loader over libjpeg-turbo, TZELGDIPLoader the
// common-format loader over Qt's image plugins, TZELWicLoader the loader of
// every installed Qt image plugin plus libheif, TZELCanonLoader the CR2
// loader, TZELiemLoader the wide-format loader (LibRaw, OpenJPEG,
// ImageMagick) and TZELStdLoader the format-pack loader.
//
// Thread contract: GUI thread, at start, as RegisterImageLoader.

#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class TZELImageLoader;

struct TLoaderOrderEntry {
  QString ClassName;
  bool IsDefault = false;  // also made DefaultImageLoader
};
using TLoaderOrder = std::vector<TLoaderOrderEntry>;

// A new loader of one class; null registers nothing.
using TLoaderMaker = std::function<std::unique_ptr<TZELImageLoader>()>;

// Class name (case-sensitive) -> its maker. A test may swap rows for one
// test and put the table back afterwards.
std::map<QString, TLoaderMaker> &ImageLoaderClasses();

// The default of Lumivue's "Loaders" setting.
inline constexpr const char *kLumivueDefaultLoaders =
    "TZELIJL2Loader=1,TZELWicLoader=1,TZELCanonLoader=1,TZELGDIPLoader=0,TZELiemLoader=1,TZELStdLoader=1";

// Lumivue: the "Loaders" setting split at commas into "name=value" entries;
// the names whose value is exactly "1", in the setting's order. Malformed
// entries are skipped.
TLoaderOrder LumivueLoaderOrder(const QString &loaders);
// The order Lumivue registers: LumivueLoaderOrder, with each entry that is
// no "name=value", names no loader class of the table, or gives a loader a
// value other than 0 and 1 left out and said so in `notes` (one line each,
// for the log); when no loader is left, the default order, and `notes` says
// that too. A stored value that names no loader would leave every folder
// empty.
TLoaderOrder CheckedLumivueLoaderOrder(const QString &loaders, QStringList &notes);
// Slidora: the JPEG loader, then the common-format loader (the two swapped
// when safemode > 0), then the CR2 loader and the wide-format loader.
TLoaderOrder SlidoraLoaderOrder(int safemode);
// Tallyscan: JPEG, common-format (the default loader), CR2, wide-format,
// format-pack.
TLoaderOrder TallyscanLoaderOrder();
// zeltool: Lumivue's default order (the tool appends its own metadata
// loader).
TLoaderOrder ZeltoolLoaderOrder();

// Registers a new loader of each entry's class, in order; a class the table
// lacks is skipped. Answers the classes registered. A maker's exception goes
// to the caller (the loaders registered before it stay).
QStringList RegisterLoaderOrder(const TLoaderOrder &order);
// The same through a table of a program's own build of some classes.
QStringList RegisterLoaderOrder(const TLoaderOrder &order, const std::map<QString, TLoaderMaker> &classes);
