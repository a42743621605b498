#pragma once
// One of each loader that reads picture files by their format, for the tests
// that run a file through all of them.

#include <memory>
#include <vector>

#include "IJL2.h"
#include "ZELGDIPLoader.h"
#include "ZELStdLoader.h"
#include "ZELWicLoader.h"
#include "ZELiemLoader.h"

inline std::vector<std::unique_ptr<TZELImageLoader>> FileLoaders() {
  std::vector<std::unique_ptr<TZELImageLoader>> loaders;
  loaders.push_back(std::make_unique<TZELIJL2Loader>());
  loaders.push_back(std::make_unique<TZELWicLoader>());
  loaders.push_back(std::make_unique<TZELGDIPLoader>());
  loaders.push_back(std::make_unique<TZELStdLoader>());
  loaders.push_back(std::make_unique<TZELiemLoader>());
  return loaders;
}
