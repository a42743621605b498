# The favourites list stored in and read from the settings: thousands of
# entries against QSettings writing and reading the same keys in one pass.
add_executable(bench_favorites ${CMAKE_CURRENT_LIST_DIR}/bench_favorites.cpp)
target_link_libraries(bench_favorites PRIVATE browser_favorites benchmark::benchmark)
