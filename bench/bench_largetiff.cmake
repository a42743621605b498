# Large TIFF pages (a CMYK page in one strip, 16-bit planes in one tile each,
# 16-bit scans in three compressions): the loader chain against libvips.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_LARGETIFF_VIPS REQUIRED IMPORTED_TARGET vips)
pkg_check_modules(BENCH_LARGETIFF_TIFF REQUIRED IMPORTED_TARGET libtiff-4)
find_package(ZLIB REQUIRED)
add_executable(bench_largetiff ${CMAKE_CURRENT_LIST_DIR}/bench_largetiff.cpp)
# The CMYK page and the planes are the tests' fixtures (BombFixtures.h).
target_include_directories(bench_largetiff PRIVATE ${CMAKE_SOURCE_DIR}/imageloader/tests)
target_link_libraries(bench_largetiff PRIVATE imageloader imagery benchmark::benchmark PkgConfig::BENCH_LARGETIFF_VIPS
                      PkgConfig::BENCH_LARGETIFF_TIFF ZLIB::ZLIB)
