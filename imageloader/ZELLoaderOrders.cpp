#include "ZELLoaderOrders.h"

#include <utility>

#include "IJL2.h"
#include "ZELCanonLoader.h"
#include "ZELGDIPLoader.h"
#include "ZELImageLoaderFactory.h"
#include "ZELStdLoader.h"
#include "ZELWicLoader.h"
#include "ZELiemLoader.h"

namespace {

template <class T>
TLoaderMaker Maker() {
  return [] { return std::unique_ptr<TZELImageLoader>(std::make_unique<T>()); };
}

const QString kIJL2 = QStringLiteral("TZELIJL2Loader");
const QString kWic = QStringLiteral("TZELWicLoader");
const QString kGDIP = QStringLiteral("TZELGDIPLoader");
const QString kCanon = QStringLiteral("TZELCanonLoader");
const QString kIem = QStringLiteral("TZELiemLoader");
const QString kStd = QStringLiteral("TZELStdLoader");

}  // namespace

std::map<QString, TLoaderMaker> &ImageLoaderClasses() {
  static std::map<QString, TLoaderMaker> classes = {
      {kIJL2, Maker<TZELIJL2Loader>()}, {kWic, Maker<TZELWicLoader>()}, {kCanon, Maker<TZELCanonLoader>()},
      {kGDIP, Maker<TZELGDIPLoader>()}, {kIem, Maker<TZELiemLoader>()}, {kStd, Maker<TZELStdLoader>()},
  };
  return classes;
}

TLoaderOrder LumivueLoaderOrder(const QString &loaders) {
  TLoaderOrder order;
  for (const QString &entry : loaders.split(QLatin1Char(','))) {
    const qsizetype eq = entry.indexOf(QLatin1Char('='));
    if (eq <= 0 || entry.mid(eq + 1) != QLatin1String("1")) continue;
    order.push_back({entry.left(eq)});
  }
  return order;
}

TLoaderOrder CheckedLumivueLoaderOrder(const QString &loaders, QStringList &notes) {
  const std::map<QString, TLoaderMaker> &classes = ImageLoaderClasses();
  for (const QString &entry : loaders.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    const qsizetype eq = entry.indexOf(QLatin1Char('='));
    const QString name = entry.left(eq), value = eq < 0 ? QString() : entry.mid(eq + 1);
    if (eq <= 0)
      notes << QStringLiteral("Setting Loaders: the entry \"%1\" is no name=value pair, it is left out")
                   .arg(entry);
    else if (classes.find(name) == classes.end())
      notes << QStringLiteral("Setting Loaders: \"%1\" names no loader, it is left out").arg(name);
    else if (value != QLatin1String("1") && value != QLatin1String("0"))
      notes << QStringLiteral(
                   "Setting Loaders: the value \"%1\" of %2 is neither 1 nor 0, the loader is left out")
                   .arg(value, name);
  }
  TLoaderOrder order;
  for (TLoaderOrderEntry &entry : LumivueLoaderOrder(loaders))
    if (classes.find(entry.ClassName) != classes.end()) order.push_back(std::move(entry));
  if (!order.empty()) return order;
  notes << QStringLiteral("Setting Loaders names no loader to use (\"%1\"): the default order is used")
               .arg(loaders);
  return LumivueLoaderOrder(QString::fromLatin1(kLumivueDefaultLoaders));
}

TLoaderOrder SlidoraLoaderOrder(int safemode) {
  TLoaderOrder order = {{kIJL2}, {kGDIP}, {kCanon}, {kIem}};
  if (safemode > 0) std::swap(order[0], order[1]);
  return order;
}

TLoaderOrder TallyscanLoaderOrder() {
  return {{kIJL2}, {kGDIP, true}, {kCanon}, {kIem}, {kStd}};
}

TLoaderOrder ZeltoolLoaderOrder() {
  return LumivueLoaderOrder(QString::fromLatin1(kLumivueDefaultLoaders));
}

QStringList RegisterLoaderOrder(const TLoaderOrder &order) {
  return RegisterLoaderOrder(order, ImageLoaderClasses());
}

QStringList RegisterLoaderOrder(const TLoaderOrder &order, const std::map<QString, TLoaderMaker> &classes) {
  QStringList registered;
  for (const TLoaderOrderEntry &entry : order) {
    const auto it = classes.find(entry.ClassName);
    if (it == classes.end() || !it->second) continue;
    std::unique_ptr<TZELImageLoader> loader = it->second();
    if (!loader) continue;
    RegisterImageLoader(std::move(loader), entry.IsDefault, -1);
    registered << entry.ClassName;
  }
  return registered;
}
