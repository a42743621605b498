# Line primitives per processor form, and the worker pool's dispatch latency.
add_executable(bench_imagery ${CMAKE_CURRENT_LIST_DIR}/bench_imagery.cpp)
target_link_libraries(bench_imagery PRIVATE imagery benchmark::benchmark)
set_target_properties(bench_imagery PROPERTIES AUTOMOC OFF)
