# Colour converters against libswscale, side by side, on one thread.
pkg_check_modules(BENCH_CONVERT_SWSCALE REQUIRED IMPORTED_TARGET libswscale libavutil)
add_executable(bench_convert ${CMAKE_CURRENT_LIST_DIR}/bench_convert.cpp)
target_link_libraries(bench_convert PRIVATE imagery benchmark::benchmark PkgConfig::BENCH_CONVERT_SWSCALE)
set_target_properties(bench_convert PROPERTIES AUTOMOC OFF)
