# Sorting image lists: the list's own sort against std::stable_sort of the
# same entries with the same comparison.
add_executable(bench_imagelist ${CMAKE_CURRENT_LIST_DIR}/bench_imagelist.cpp)
target_link_libraries(bench_imagelist PRIVATE imageloader benchmark::benchmark)
