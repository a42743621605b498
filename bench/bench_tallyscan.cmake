# Tallyscan's window over 40 24-megapixel JPEGs against a plain loop of the
# same loads, and its cost per file over 5,000 tiny files.
find_package(JPEG REQUIRED)
add_executable(bench_tallyscan ${CMAKE_CURRENT_LIST_DIR}/bench_tallyscan.cpp)
target_link_libraries(bench_tallyscan PRIVATE tallyscan_app benchmark::benchmark JPEG::JPEG)
