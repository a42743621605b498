# The full-size viewer: a Right key press to the next 24-megapixel JPEG on
# screen, against TurboJPEG's half-size decode plus one scaler pass.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_VIEWER_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
find_package(JPEG REQUIRED)
add_executable(bench_viewer ${CMAKE_CURRENT_LIST_DIR}/bench_viewer.cpp)
target_link_libraries(bench_viewer PRIVATE viewer viewer_testing imageloader imagery benchmark::benchmark
                      PkgConfig::BENCH_VIEWER_TURBOJPEG JPEG::JPEG)
