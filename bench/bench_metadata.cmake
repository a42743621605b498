# The metadata of a thousand JPEGs: the one-file reader and the chain of
# Lumivue's loader list (from the browser library) against exiv2.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_METADATA_EXIV2 REQUIRED IMPORTED_TARGET exiv2)
add_executable(bench_metadata ${CMAKE_CURRENT_LIST_DIR}/bench_metadata.cpp)
target_link_libraries(bench_metadata PRIVATE browser benchmark::benchmark PkgConfig::BENCH_METADATA_EXIV2)
target_compile_definitions(bench_metadata PRIVATE ZEL_TESTDATA_DIR="${ZEL_TESTDATA_DIR}")
