# Thumbnails of a 24-megapixel JPEG: the JPEG loader against a plain 1/8
# decode and libvips.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_THUMBNAIL_VIPS REQUIRED IMPORTED_TARGET vips)
find_package(JPEG REQUIRED)
add_executable(bench_thumbnail ${CMAKE_CURRENT_LIST_DIR}/bench_thumbnail.cpp)
target_link_libraries(bench_thumbnail PRIVATE imageloader imagery benchmark::benchmark PkgConfig::BENCH_THUMBNAIL_VIPS
                      JPEG::JPEG)
