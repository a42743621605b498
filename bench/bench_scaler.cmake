# Thumbnail-sized bitmap resize through every scaler row that this machine
# offers, against the own-kernel row each falls back to.
add_executable(bench_scaler ${CMAKE_CURRENT_LIST_DIR}/bench_scaler.cpp)
set_target_properties(bench_scaler PROPERTIES AUTOMOC OFF)
target_link_libraries(bench_scaler PRIVATE imagery benchmark::benchmark)
# The image scaling library of this build, when the tree has it.
if(TARGET tarvelo)
  add_dependencies(bench_scaler tarvelo)
  target_compile_definitions(bench_scaler PRIVATE ZEL_TARVELO_DIR="$<TARGET_FILE_DIR:tarvelo>")
endif()
