# zel_in_code_texts(<target> <function> DIRS <folder>...)
# Adds to <target> a generated source defining `QStringList <function>()`,
# every text literal that the sources of the folders pass to
# localise_in_code. A program hands the list to its localiser
# (TLocaliser::add_in_code_texts) when it creates it.
set(ZEL_COLLECT_IN_CODE_TEXTS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/CollectInCodeTexts.cmake)

function(zel_in_code_texts target function)
  cmake_parse_arguments(ARG "" "" "DIRS" ${ARGN})
  set(_sources)
  foreach(_dir IN LISTS ARG_DIRS)
    file(GLOB _found CONFIGURE_DEPENDS "${_dir}/*.cpp" "${_dir}/*.h")
    list(APPEND _sources ${_found})
  endforeach()
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/${target}_in_code_texts.cpp)
  # "|" separates the folders on the command line, where ";" would split them.
  string(REPLACE ";" "|" _dirs "${ARG_DIRS}")
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${_out} -DFUNCTION=${function} "-DDIRS=${_dirs}"
            -P ${ZEL_COLLECT_IN_CODE_TEXTS_SCRIPT}
    DEPENDS ${_sources} ${ZEL_COLLECT_IN_CODE_TEXTS_SCRIPT}
    COMMENT "Collecting the in-code texts of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${_out})
endfunction()
