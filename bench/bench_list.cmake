# The thumbnail list over 10,000 JPEGs: listing, the first screen of
# thumbnails against libvips on one thread, and the GUI thread's longest
# stall against a QListView over QFileSystemModel. Run under xvfb-run.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_LIST_VIPS REQUIRED IMPORTED_TARGET vips)
find_package(JPEG REQUIRED)
add_executable(bench_list ${CMAKE_CURRENT_LIST_DIR}/bench_list.cpp)
target_link_libraries(bench_list PRIVATE browser benchmark::benchmark PkgConfig::BENCH_LIST_VIPS JPEG::JPEG
                      Qt6::Test)
