# The EXIF statistics of 2,000 small JPEGs: the analysis against a libexiv2
# loop reading the same fields, with exiftool -fast2 as a second peer.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_EXIFSTATS_EXIV2 REQUIRED IMPORTED_TARGET exiv2)
add_executable(bench_exifstats ${CMAKE_CURRENT_LIST_DIR}/bench_exifstats.cpp)
target_link_libraries(bench_exifstats PRIVATE lumivue_stats browser benchmark::benchmark PkgConfig::BENCH_EXIFSTATS_EXIV2)
