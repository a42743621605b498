# A two-line default-style subtitle at 1024 x 576 against libass rendering
# the same event; needs libass (libass-dev).
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBASS IMPORTED_TARGET libass)
if(NOT LIBASS_FOUND)
  message(STATUS "bench_subtitles: libass not found, left out")
  return()
endif()
add_executable(bench_subtitles ${CMAKE_CURRENT_LIST_DIR}/bench_subtitles.cpp)
set_target_properties(bench_subtitles PROPERTIES AUTOMOC OFF)
target_link_libraries(bench_subtitles PRIVATE player PkgConfig::LIBASS benchmark::benchmark)
