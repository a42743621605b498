# cmake -DNM=<nm> -DMODULE=<shared library> -DOUT=<file> -P ModuleImports.cmake
# Writes the symbols the library leaves undefined as a linker dynamic list,
# for the program that loads it to export. Symbols the program does not
# define have no effect there.
execute_process(COMMAND ${NM} -D --undefined-only --format=just-symbols ${MODULE}
                OUTPUT_VARIABLE _symbols RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${MODULE}")
endif()
string(REGEX REPLACE "@[^\n]*" "" _symbols "${_symbols}")
string(REGEX REPLACE "\n+$" "" _symbols "${_symbols}")
string(REPLACE "\n" ";\n  " _symbols "${_symbols}")
set(_text "{\n  ${_symbols};\n};\n")
if(EXISTS ${OUT})
  file(READ ${OUT} _old)
  if(_old STREQUAL _text)
    return()
  endif()
endif()
file(WRITE ${OUT} "${_text}")
