# Collects every text literal passed to localise_in_code in the given source
# folders and writes a C++ source with a function that answers them, so a
# program's localiser knows all its in-code texts (and writes them into the
# original-strings file for translators) before any is first asked for.
#
# Run as a script: cmake -DOUT=<file.cpp> -DFUNCTION=<name> -DDIRS=<a|b> -P this file.

string(REPLACE "|" ";" DIRS "${DIRS}")
set(_texts)
foreach(_dir IN LISTS DIRS)
  file(GLOB _files "${_dir}/*.cpp" "${_dir}/*.h")
  foreach(_file IN LISTS _files)
    file(READ "${_file}" _source)
    if(NOT _source MATCHES "localise_in_code")
      continue()
    endif()
    # CMake lists split at ";" and group at brackets: in the literals these
    # become octal escapes, which mean the same to the compiler.
    string(REPLACE ";" "\\073" _source "${_source}")
    string(REPLACE "[" "\\133" _source "${_source}")
    string(REPLACE "]" "\\135" _source "${_source}")
    # localise_in_code("...") and localise_in_code(QStringLiteral("...")),
    # the literal with its escapes as written.
    string(REGEX MATCHALL
           "localise_in_code[ \t\r\n]*\\([ \t\r\n]*(QStringLiteral[ \t\r\n]*\\([ \t\r\n]*)?\"([^\"\\\\]|\\\\.)*\""
           _calls "${_source}")
    foreach(_call IN LISTS _calls)
      string(FIND "${_call}" "\"" _quote)
      string(SUBSTRING "${_call}" ${_quote} -1 _literal)
      list(APPEND _texts "${_literal}")
    endforeach()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES _texts)
list(SORT _texts)

set(_out "// Generated at build time: the texts passed to localise_in_code.\n")
string(APPEND _out "#include <QStringList>\n\nQStringList ${FUNCTION}() {\n  return {\n")
foreach(_literal IN LISTS _texts)
  string(APPEND _out "      QString::fromUtf8(${_literal}),\n")
endforeach()
string(APPEND _out "  };\n}\n")

# Rewritten only when it changes, so an edit elsewhere rebuilds nothing.
set(_old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" _old)
endif()
if(NOT _old STREQUAL _out)
  file(WRITE "${OUT}" "${_out}")
endif()
