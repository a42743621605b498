# The slideshow: 24-megapixel JPEGs made ready for the screen by the
# pre-render, against TurboJPEG plus one resize and the same upload; then a
# show played at real speed.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_SLIDESHOW_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
add_executable(bench_slideshow ${CMAKE_CURRENT_LIST_DIR}/bench_slideshow.cpp)
target_link_libraries(bench_slideshow PRIVATE player_panels imageloader imagery benchmark::benchmark
                      PkgConfig::BENCH_SLIDESHOW_TURBOJPEG)
