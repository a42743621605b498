# The black-and-white converter: the chooser's nine previews of a 24 MP
# picture and the settings' replay on release, against one plain grey pass.
add_executable(bench_tonwise ${CMAKE_CURRENT_LIST_DIR}/bench_tonwise.cpp)
target_link_libraries(bench_tonwise PRIVATE viewer imagery benchmark::benchmark)
