# tarvelo against libswscale and, threaded, libvips: bitmap resizes at 1 to
# 8 threads and the YUV 4:2:0 to BGRA conversion, with the ratios printed per case.
find_package(PkgConfig REQUIRED)
find_package(OpenMP REQUIRED COMPONENTS CXX)
pkg_check_modules(BENCH_SWSCALE REQUIRED IMPORTED_TARGET libswscale libavutil vips)
add_executable(bench_tarvelo ${CMAKE_CURRENT_LIST_DIR}/bench_tarvelo.cpp)
target_link_libraries(bench_tarvelo PRIVATE tarvelo benchmark::benchmark PkgConfig::BENCH_SWSCALE
    OpenMP::OpenMP_CXX)
target_include_directories(bench_tarvelo PRIVATE ${CMAKE_SOURCE_DIR}/tarvelo)
set_target_properties(bench_tarvelo PROPERTIES AUTOMOC OFF)
