#pragma once
// Slidora's build of three loaders, registered under the class names of the
// loaders they are built from (SlidoraLoaderClasses): they read what those
// read, but take no ".jps" names (JPEG stereo pairs), so a show never holds
// one.
//
// Thread contract: as the loaders they are built from.

#include <QString>
#include <map>

#include "IJL2.h"
#include "ZELGDIPLoader.h"
#include "ZELLoaderOrders.h"
#include "ZELiemLoader.h"

class TSlidoraJpegLoader : public TZELIJL2Loader {
 public:
  // ".jpg" and ".jpeg" only.
  bool IsValidFormat(const QString &filename) override;
};

class TSlidoraCommonLoader : public TZELGDIPLoader {
 public:
  bool IsValidFormat(const QString &filename) override;
};

class TSlidoraWideLoader : public TZELiemLoader {
 public:
  bool IsValidFormat(const QString &filename) override;
};

// The loader classes by name (ZELLoaderOrders.h), with Slidora's three.
std::map<QString, TLoaderMaker> SlidoraLoaderClasses();
