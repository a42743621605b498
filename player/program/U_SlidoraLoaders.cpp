/*
 * Narrows the file names three image loaders accept and puts them in the loader table.
 */
#include "U_SlidoraLoaders.h"

bool TSlidoraJpegLoader::IsValidFormat(const QString &filename) {
  return HasFileExtension(filename, {".JPG", ".JPEG"});
}

// The extension is ruled out first; any other name is left to the base loader's own test.
bool TSlidoraCommonLoader::IsValidFormat(const QString &filename) {
  return !HasFileExtension(filename, {".JPS"}) && TZELGDIPLoader::IsValidFormat(filename);
}

bool TSlidoraWideLoader::IsValidFormat(const QString &filename) {
  return !HasFileExtension(filename, {".JPS"}) && TZELiemLoader::IsValidFormat(filename);
}

std::map<QString, TLoaderMaker> SlidoraLoaderClasses() {
  std::map<QString, TLoaderMaker> classes = ImageLoaderClasses();
  // Assigning to a key replaces its maker, so a lookup by that name creates the narrowed loader.
  classes[QStringLiteral("TZELIJL2Loader")] = [] { return std::make_unique<TSlidoraJpegLoader>(); };
  classes[QStringLiteral("TZELGDIPLoader")] = [] { return std::make_unique<TSlidoraCommonLoader>(); };
  classes[QStringLiteral("TZELiemLoader")] = [] { return std::make_unique<TSlidoraWideLoader>(); };
  return classes;
}
