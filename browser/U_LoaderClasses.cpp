#include "U_LoaderClasses.h"

std::map<QString, TLoaderRegistrar> &ImageLoaderClasses() {
  static std::map<QString, TLoaderRegistrar> classes;
  return classes;
}

QStringList RegisterImageLoaders(const QString &loaders) {
  QStringList registered;
  const auto &classes = ImageLoaderClasses();
  for (const QString &entry : loaders.split(QLatin1Char(','))) {
    const qsizetype eq = entry.indexOf(QLatin1Char('='));
    if (eq <= 0) continue;
    const QString name = entry.left(eq);
    if (entry.mid(eq + 1) != QLatin1String("1")) continue;
    const auto it = classes.find(name);
    if (it == classes.end() || !it->second) continue;
    it->second();
    registered << name;
  }
  return registered;
}
