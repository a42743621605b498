# Resampler against libswscale and libvips, side by side.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_RESAMPLE_PEERS REQUIRED IMPORTED_TARGET libswscale libavutil vips)
add_executable(bench_resample ${CMAKE_CURRENT_LIST_DIR}/bench_resample.cpp)
set_target_properties(bench_resample PROPERTIES AUTOMOC OFF)
target_link_libraries(bench_resample PRIVATE imagery benchmark::benchmark PkgConfig::BENCH_RESAMPLE_PEERS)
