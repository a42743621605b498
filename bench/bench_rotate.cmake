# Turning a 24-megapixel JPEG file by 90 degrees without loss: our whole
# file-to-file rotation against the jpegtran tool, and against TurboJPEG's
# transform called in the process.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_ROTATE_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
add_executable(bench_rotate ${CMAKE_CURRENT_LIST_DIR}/bench_rotate.cpp)
target_link_libraries(bench_rotate PRIVATE imageloader benchmark::benchmark PkgConfig::BENCH_ROTATE_TURBOJPEG)
target_compile_definitions(bench_rotate PRIVATE ZEL_TESTDATA_DIR="${ZEL_TESTDATA_DIR}")
