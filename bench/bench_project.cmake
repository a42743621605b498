# Loading and saving a 100,000-node slideshow project against QDomDocument
# parsing and writing the same file.
find_package(Qt6 REQUIRED COMPONENTS Xml)
add_executable(bench_project ${CMAKE_CURRENT_LIST_DIR}/bench_project.cpp)
set_target_properties(bench_project PROPERTIES AUTOMOC OFF)
target_link_libraries(bench_project PRIVATE player Qt6::Xml benchmark::benchmark)
