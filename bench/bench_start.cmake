# Start of Lumivue beside a plain Qt program that shows an empty main window,
# built next to it so both start from the same folder on the same display.
add_executable(bench_plain_window ${CMAKE_CURRENT_LIST_DIR}/bench_plain_window.cpp)
target_link_libraries(bench_plain_window PRIVATE Qt6::Widgets)
set_target_properties(bench_plain_window PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

add_executable(bench_start ${CMAKE_CURRENT_LIST_DIR}/bench_start.cpp)
target_link_libraries(bench_start PRIVATE browser Qt6::Gui benchmark::benchmark)
add_dependencies(bench_start Lumivue bench_plain_window)
target_compile_definitions(bench_start PRIVATE
    LUMIVUE_PROGRAM="$<TARGET_FILE:Lumivue>"
    PLAIN_WINDOW_PROGRAM="$<TARGET_FILE:bench_plain_window>")
