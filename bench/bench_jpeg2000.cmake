# JPEG 2000 full loads (tiles of 512 and a single tile) against libvips.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_JPEG2000_VIPS REQUIRED IMPORTED_TARGET vips)
pkg_check_modules(BENCH_JPEG2000_OPJ REQUIRED IMPORTED_TARGET libopenjp2)
add_executable(bench_jpeg2000 ${CMAKE_CURRENT_LIST_DIR}/bench_jpeg2000.cpp)
target_link_libraries(bench_jpeg2000 PRIVATE imageloader imagery benchmark::benchmark PkgConfig::BENCH_JPEG2000_VIPS
                      PkgConfig::BENCH_JPEG2000_OPJ)
