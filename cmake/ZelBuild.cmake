# Shared build settings and helpers for every folder of the suite.

option(ZEL_WERROR "Treat warnings as errors" ON)
option(ZEL_SANITIZE_ADDRESS "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(ZEL_SANITIZE_THREAD "Build with ThreadSanitizer" OFF)
option(ZEL_BUILD_BENCHMARKS "Build the benchmarks in bench/" OFF)
option(ZEL_BUILD_FUZZERS "Build the libFuzzer targets (needs clang); see scripts/fuzz" OFF)

find_program(ZEL_CCACHE ccache)
if(ZEL_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  # The base dir makes cached objects independent of where the tree is cloned.
  set(_zel_launcher ${CMAKE_COMMAND} -E env
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
      CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${ZEL_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${_zel_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_zel_launcher})
endif()

add_compile_options(-Wall -Wextra)
if(ZEL_WERROR)
  add_compile_options(-Werror)
  # GCC 12 reports false out-of-bounds accesses inside libstdc++'s string code
  # at -O3 (GCC bugs 105545, 105651): keep them visible but not fatal.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    add_compile_options(-Wno-error=array-bounds -Wno-error=stringop-overflow -Wno-error=restrict)
  endif()
endif()

# The sanitizer builds keep line tables only: the checkers' reports need no
# more than function, file and line, and full debug info made a dev build of
# every test program three times larger on disk and slower to link.
if(ZEL_SANITIZE_ADDRESS OR ZEL_SANITIZE_THREAD)
  add_compile_options(-g1)
endif()
if(ZEL_SANITIZE_ADDRESS)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # The leak checker's suppressions (scripts/lsan.supp) are built into every
  # program and test as its default ones (zel_add_leak_suppressions below),
  # so a program started by hand reports what the test runner reports, and
  # as quietly.
  set(_zel_lsan_supp ${CMAKE_SOURCE_DIR}/scripts/lsan.supp)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_zel_lsan_supp})
  file(READ ${_zel_lsan_supp} _zel_lsan_text)
  string(REPLACE "\\" "\\\\" _zel_lsan_text "${_zel_lsan_text}")
  string(REPLACE "\"" "\\\"" _zel_lsan_text "${_zel_lsan_text}")
  string(REPLACE "\n" "\\n\"\n    \"" _zel_lsan_text "${_zel_lsan_text}")
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/zel_lsan_suppressions.c CONTENT
"/* Made from scripts/lsan.supp by cmake/ZelBuild.cmake. */
const char *__lsan_default_suppressions(void);
const char *__lsan_default_suppressions(void) {
  return \"${_zel_lsan_text}\";
}
/* A suppressed leak is no news: no table of them at the end. */
const char *__lsan_default_options(void);
const char *__lsan_default_options(void) {
  return \"print_suppressions=0\";
}
" @ONLY)
  add_library(zel_lsan_suppressions OBJECT ${CMAKE_BINARY_DIR}/zel_lsan_suppressions.c)
endif()

# Gives every executable below folder the built-in leak suppressions, in
# builds that check for leaks.
function(zel_add_leak_suppressions folder)
  if(NOT TARGET zel_lsan_suppressions)
    return()
  endif()
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_sources(${target} PRIVATE $<TARGET_OBJECTS:zel_lsan_suppressions>)
    endif()
  endforeach()
  get_property(folders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS folders)
    zel_add_leak_suppressions(${sub})
  endforeach()
endfunction()
if(ZEL_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # The tests' children are started as after fork(), and threads of SANE
  # backends may be cancelled (see the sources); built without the checker,
  # as it is also preloaded into the programs the tests start.
  add_library(zel_tsan_separate_children MODULE ${CMAKE_CURRENT_LIST_DIR}/TsanSeparateChildren.c
      ${CMAKE_CURRENT_LIST_DIR}/TsanCancelledThreads.c)
  target_compile_options(zel_tsan_separate_children PRIVATE -fno-sanitize=all)
  target_link_options(zel_tsan_separate_children PRIVATE -fno-sanitize=all)
  target_link_libraries(zel_tsan_separate_children PRIVATE ${CMAKE_DL_LIBS})
  target_include_directories(zel_tsan_separate_children PRIVATE ${CMAKE_SOURCE_DIR}/platform)
  set_target_properties(zel_tsan_separate_children PROPERTIES
      PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()

if(ZEL_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ZEL_BUILD_FUZZERS needs clang (the fuzz preset sets it)")
  endif()
  # Every library is instrumented for coverage; only the targets get
  # libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
  # Code that would share one loop among threads keeps it on one: every
  # thread bumps the same coverage counters, and the cores fight over their
  # cache lines (a raw develop's copy took 30 s on eight cores, 2 s on one).
  add_compile_definitions(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
  add_custom_target(zel_fuzzers)
endif()

# A shared library or module is linked with every symbol resolved, so it
# cannot reach into the program that loads it. Not under clang's sanitizers:
# their runtime is linked into the executables only.
function(zel_no_undefined target)
  if(NOT (CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND (ZEL_SANITIZE_ADDRESS OR ZEL_SANITIZE_THREAD)))
    target_link_options(${target} PRIVATE LINKER:--no-undefined)
  endif()
endfunction()

set(CMAKE_AUTOMOC ON)
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Network Test)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

# Qt headers are large and shared by most translation units: precompile them.
function(zel_qt_pch target)
  target_precompile_headers(${target} PRIVATE
      <QtCore/QString> <QtCore/QStringList> <QtCore/QByteArray> <QtCore/QVariant>
      <QtCore/QFile> <QtCore/QFileInfo> <QtCore/QDir> <QtCore/QObject>
      <vector> <string> <memory> <mutex>)
endfunction()

# zel_path_definitions(TARGET <target> SOURCES <file>... DEFINITIONS <NAME=value>...)
# Definitions that hold a path of this tree or of its build (a sample folder,
# a program the tests start) are given to the files that read them alone: a
# path differs from one clone to the next, and on a whole target's compile
# lines it would make every object of the target miss the compiler cache.
function(zel_path_definitions)
  cmake_parse_arguments(ARG "" "TARGET" "SOURCES;DEFINITIONS" ${ARGN})
  list(TRANSFORM ARG_SOURCES PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/")
  set_property(SOURCE ${ARG_SOURCES} TARGET_DIRECTORY ${ARG_TARGET}
      APPEND PROPERTY COMPILE_DEFINITIONS ${ARG_DEFINITIONS})
endfunction()

# The test label of a folder is its last path element in lower case
# ("Imagery/source" is "imagery"), so `ctest -L imagery` runs one subsystem.
function(zel_folder_label out)
  file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REGEX REPLACE "/tests$" "" rel "${rel}")
  string(REGEX REPLACE "/source$" "" rel "${rel}")
  string(REGEX REPLACE "/.*$" "" rel "${rel}")
  string(TOLOWER "${rel}" rel)
  set(${out} "${rel}" PARENT_SCOPE)
endfunction()

# A test's time-out only catches a hang; ThreadSanitizer runs the tests
# several times slower than the other builds, so their time-outs are scaled
# in it.
if(ZEL_SANITIZE_THREAD)
  set(_zel_timeout_scale 3)
else()
  set(_zel_timeout_scale 1)
endif()
set(ZEL_TEST_TIMEOUT_SCALE ${_zel_timeout_scale} CACHE STRING
    "Factor applied to every test's time-out (3 under ThreadSanitizer)")

set(ZEL_TEST_LISTING_SCRIPT ${CMAKE_BINARY_DIR}/ZelTestListing.cmake)
configure_file(${CMAKE_CURRENT_LIST_DIR}/ZelTestListing.cmake.in ${ZEL_TEST_LISTING_SCRIPT} @ONLY)

# zel_add_gtest(<name> SOURCES ... LIBS ... [QT_GUI] [OWN_SESSION_BUS] [LABELS extra...])
# Builds a GoogleTest executable and registers each of its cases with CTest,
# labelled with the folder's label. QT_GUI gives it a QGuiApplication main;
# otherwise a QCoreApplication main is used. OWN_SESSION_BUS runs each case on
# a session bus of its own: for cases that take a well-known name (a stand-in
# desktop service), which would otherwise change what the cases running
# beside them on the shared bus see.
function(zel_add_gtest name)
  cmake_parse_arguments(ARG "QT_GUI;QT_WIDGETS;NO_QT;OWN_SESSION_BUS" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_OWN_SESSION_BUS)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "dbus-run-session;--")
  endif()
  if(ARG_QT_WIDGETS)
    target_link_libraries(${name} PRIVATE zel_test_main_widgets)
  elseif(ARG_QT_GUI)
    target_link_libraries(${name} PRIVATE zel_test_main_gui)
  elseif(ARG_NO_QT)
    target_link_libraries(${name} PRIVATE zel_test_main_plain)
  else()
    target_link_libraries(${name} PRIVATE zel_test_main_core)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
  zel_folder_label(label)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * ${ZEL_TEST_TIMEOUT_SCALE}")
  # Our own listing script (see it for why): a program whose listing fails
  # fails its own cases, never the whole run.
  set(_GOOGLETEST_DISCOVER_TESTS_SCRIPT ${ZEL_TEST_LISTING_SCRIPT})
  gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${label};${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
endfunction()

# zel_add_fuzzer(<name> SOURCES ... LIBS ... [SEEDS <glob>...])
# A libFuzzer target, built only with ZEL_BUILD_FUZZERS, into
# <build>/fuzz/<name>. SEEDS are globs, relative to the source folder unless
# absolute, of the files its corpus starts from; they are listed in
# <build>/fuzz/<name>.seeds for scripts/fuzz.
function(zel_add_fuzzer name)
  if(NOT ZEL_BUILD_FUZZERS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;SEEDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(zel_fuzzers ${name})
  set(seeds "")
  foreach(pattern IN LISTS ARG_SEEDS)
    if(NOT IS_ABSOLUTE "${pattern}")
      set(pattern "${CMAKE_CURRENT_SOURCE_DIR}/${pattern}")
    endif()
    file(GLOB found LIST_DIRECTORIES false CONFIGURE_DEPENDS "${pattern}")
    list(APPEND seeds ${found})
  endforeach()
  list(REMOVE_DUPLICATES seeds)
  list(JOIN seeds "\n" text)
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz/${name}.seeds "${text}\n")
endfunction()

# zel_check_layers(<folder> <sub-folder>...)
# A test that the feature folders of <folder> depend one way: the
# sub-folders are named from the program down, and a file may include the
# headers of its own sub-folder and of those after it only
# (scripts/check-layers). Labelled "layers".
function(zel_check_layers folder)
  add_test(NAME ${folder}_layers
      COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-layers ${CMAKE_SOURCE_DIR}/${folder} ${ARGN})
  set_tests_properties(${folder}_layers PROPERTIES LABELS layers TIMEOUT 60)
endfunction()
