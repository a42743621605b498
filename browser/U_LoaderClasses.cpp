/*
 * Turns the loader setting into registrations. A table maps each class name to a lambda that
 * builds a fresh loader and hands it to the loader framework, and the parser runs those lambdas in
 * the order the setting lists them.
 */
#include "U_LoaderClasses.h"

#include <memory>

#include "IJL2.h"
#include "ZELCanonLoader.h"
#include "ZELGDIPLoader.h"
#include "ZELImageLoaderFactory.h"
#include "ZELStdLoader.h"
#include "ZELWicLoader.h"
#include "ZELiemLoader.h"

std::map<QString, TLoaderRegistrar> &ImageLoaderClasses() {
  // The loader classes join here as they come; a name without a row is skipped.
  static std::map<QString, TLoaderRegistrar> classes = {
      {QStringLiteral("TZELIJL2Loader"), [] { RegisterImageLoader(std::make_unique<TZELIJL2Loader>()); }},
      {QStringLiteral("TZELWicLoader"), [] { RegisterImageLoader(std::make_unique<TZELWicLoader>()); }},
      {QStringLiteral("TZELCanonLoader"), [] { RegisterImageLoader(std::make_unique<TZELCanonLoader>()); }},
      {QStringLiteral("TZELGDIPLoader"), [] { RegisterImageLoader(std::make_unique<TZELGDIPLoader>()); }},
      {QStringLiteral("TZELiemLoader"), [] { RegisterImageLoader(std::make_unique<TZELiemLoader>()); }},
      {QStringLiteral("TZELStdLoader"), [] { RegisterImageLoader(std::make_unique<TZELStdLoader>()); }},
  };
  return classes;
}

QStringList RegisterImageLoaders(const QString &loaders) {
  QStringList registered;
  const auto &classes = ImageLoaderClasses();
  for (const QString &entry : loaders.split(QLatin1Char(','))) {
    const qsizetype eq = entry.indexOf(QLatin1Char('='));
    // No equals sign gives -1 and an empty name gives 0, so both are skipped; "TZELStdLoader=1"
    // gives 13.
    if (eq <= 0) continue;
    const QString name = entry.left(eq);
    // Nothing is trimmed, so "= 1" with a space does not match.
    if (entry.mid(eq + 1) != QLatin1String("1")) continue;
    const auto it = classes.find(name);
    if (it == classes.end() || !it->second) continue;
    // A name listed twice is registered twice and answered twice.
    it->second();
    registered << name;
  }
  return registered;
}
