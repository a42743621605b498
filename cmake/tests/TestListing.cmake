# How CTest learns the cases of a test program (ZelTestListing.cmake), run on
# stand-in programs: one whose listing ends with a leak report, one that
# crashes while listing, one of value-parameterised cases. Run as
#   cmake -DLISTING_SCRIPT=<build>/ZelTestListing.cmake -DWORK=<folder> -P TestListing.cmake
cmake_minimum_required(VERSION 3.25)
include("${LISTING_SCRIPT}")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

set(failures "")
function(expect_match value regex text)
  if(NOT value MATCHES "${regex}")
    set(failures "${failures}${text}\n" PARENT_SCOPE)
  endif()
endfunction()
function(expect_no_match value regex text)
  if(value MATCHES "${regex}")
    set(failures "${failures}${text}\n" PARENT_SCOPE)
  endif()
endfunction()

# A stand-in for a test program: prints listing on --gtest_list_tests, then
# acts as "ending" says.
function(stand_in name listing ending)
  file(WRITE "${WORK}/${name}" "#!/bin/sh\ncat <<'LIST'\n${listing}LIST\n${ending}\n")
  file(CHMOD "${WORK}/${name}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endfunction()

function(discover name out)
  gtest_discover_tests_impl(
      TEST_EXECUTABLE "${WORK}/${name}" TEST_EXECUTOR "" TEST_WORKING_DIR "${WORK}"
      TEST_EXTRA_ARGS "" TEST_PROPERTIES "LABELS;demo;;TIMEOUT;120" TEST_PREFIX "" TEST_SUFFIX ""
      TEST_FILTER "" NO_PRETTY_TYPES FALSE NO_PRETTY_VALUES FALSE TEST_LIST "${name}_TESTS"
      CTEST_FILE "${WORK}/${name}_tests.cmake" TEST_DISCOVERY_TIMEOUT 20 TEST_XML_OUTPUT_DIR "")
  file(READ "${WORK}/${name}_tests.cmake" text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The leak checker's report at the end of a listing says nothing of the
# cases: the listing is made with it off.
stand_in(leaky "Suite.\n  One\n  Two\n"
  "case \"$ASAN_OPTIONS\" in *detect_leaks=0*) exit 0;; esac\necho 'Direct leak of 128 byte(s)' >&2\nexit 23")
discover(leaky text)
expect_match("${text}" "add_test\\(\\[=\\[Suite.One\\]=\\]" "the leaky program's first case is registered")
expect_match("${text}" "Suite.Two" "the leaky program's second case is registered")
expect_no_match("${text}" "ListingFailed" "a leak at the listing's end failed the listing")
expect_match("${text}" "\\[=\\[LABELS\\]=\\] \\[=\\[demo\\]=\\]" "the cases keep their labels")

# A listing that fails gives the program one failing case with the reason,
# and is listed again next time.
stand_in(crashing "" "echo 'Segmentation fault (a stand-in)' >&2\nexit 139")
discover(crashing text)
expect_match("${text}" "crashing.ListingFailed" "a failed listing registers its own failing case")
expect_match("${text}" "file\\(REMOVE" "a failed listing is not kept for the next run")
file(READ "${WORK}/crashing_tests.cmake.reason.txt" reason)
expect_match("${reason}" "Segmentation fault \\(a stand-in\\)" "the failing case carries the listing's error output")
execute_process(COMMAND "${CMAKE_COMMAND}" "-DZEL_LISTING_REASON=${WORK}/crashing_tests.cmake.reason.txt"
                -P "${LISTING_SCRIPT}" RESULT_VARIABLE rc ERROR_VARIABLE err)
expect_no_match("${rc}" "^0$" "the failing case's command fails")
expect_match("${err}" "stand-in" "the failing case's command prints the reason")

# Value-parameterised cases are named by their values; a case named by its
# suite's own generator keeps its name.
stand_in(values "Both/Table.\n  Case/0  # GetParam() = \"a.so\"\n  Case/1  # GetParam() = 7\nNamed/Table.\n  Case/grey  # GetParam() = 3\n" "exit 0")
discover(values text)
expect_match("${text}" "\\[=\\[Both/Table.Case/\"a.so\"\\]=\\]" "a value's case is named by the value")
expect_match("${text}" "\\[=\\[Both/Table.Case/7\\]=\\]" "a number value's case is named by it")
expect_match("${text}" "\\[=\\[Named/Table.Case/grey\\]=\\]" "a generated name is kept without its value")
expect_match("${text}" "--gtest_filter=Both/Table.Case/1\\]" "the filter names the case by its index")

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "listing: all checks passed")
