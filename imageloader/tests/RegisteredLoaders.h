#pragma once
// The registered loaders as the names of their classes, in order, told by
// their type alone (not by any table of the code under test). The default
// loader's name ends in "*"; a loader of another class reads "other".

#include <QStringList>
#include <typeindex>
#include <utility>

#include "IJL2.h"
#include "ZELCanonLoader.h"
#include "ZELGDIPLoader.h"
#include "ZELImageLoaderFactory.h"
#include "ZELStdLoader.h"
#include "ZELWicLoader.h"
#include "ZELiemLoader.h"

inline QStringList RegisteredLoaderClasses() {
  const std::pair<std::type_index, const char *> known[] = {
      {typeid(TZELIJL2Loader), "TZELIJL2Loader"},   {typeid(TZELWicLoader), "TZELWicLoader"},
      {typeid(TZELCanonLoader), "TZELCanonLoader"}, {typeid(TZELGDIPLoader), "TZELGDIPLoader"},
      {typeid(TZELiemLoader), "TZELiemLoader"},     {typeid(TZELStdLoader), "TZELStdLoader"}};
  const auto fallback = DefaultImageLoader();
  QStringList names;
  for (const auto &loader : *ImageLoaders()) {
    QString name = QStringLiteral("other");
    for (const auto &[type, text] : known)
      if (std::type_index(typeid(*loader)) == type) name = QString::fromLatin1(text);
    if (loader == fallback) name += QLatin1Char('*');
    names << name;
  }
  return names;
}
