# Saving a 24-megapixel picture with a camera's metadata: the image writer
# against libjpeg-turbo encoding the same pixels.
find_package(JPEG REQUIRED)
add_executable(bench_jpegwrite ${CMAKE_CURRENT_LIST_DIR}/bench_jpegwrite.cpp)
target_link_libraries(bench_jpegwrite PRIVATE imageloader benchmark::benchmark JPEG::JPEG)
target_compile_definitions(bench_jpegwrite PRIVATE ZEL_TESTDATA_DIR="${ZEL_TESTDATA_DIR}")
