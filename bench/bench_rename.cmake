# The batch rename: listing and computing the new names of 10,000 and
# 100,000 files against a bare QDirIterator with lstat, and the natural-order
# sort against std::sort with QString::compare.
add_executable(bench_rename ${CMAKE_CURRENT_LIST_DIR}/bench_rename.cpp)
target_link_libraries(bench_rename PRIVATE browser benchmark::benchmark)
