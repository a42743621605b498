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
