# The viewer's editing: the automatic levels of a 24-megapixel picture
# against one table pass, and a crop-and-save of a 6000 x 4000 JPEG against
# TurboJPEG decoding, encoding at quality 90 and writing the same file.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_EDIT_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
find_package(JPEG REQUIRED)
add_executable(bench_viewer_edit ${CMAKE_CURRENT_LIST_DIR}/bench_viewer_edit.cpp)
target_link_libraries(bench_viewer_edit PRIVATE viewer viewer_testing imageloader imagery benchmark::benchmark
                      PkgConfig::BENCH_EDIT_TURBOJPEG JPEG::JPEG)
