# cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch dir> -P release_guards_test.cmake
# Each case configures the preset win32-release into a fresh folder and checks the exit
# code and the message. The refusals come before project(), so they cost no compiler check;
# the last case configures a whole release, whose installer must then be refused for want
# of the signed driver catalogue and, given one, for want of a code-signing certificate.

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(WRITE "${WORK_DIR}/test-word.txt" "SdrsL`rsdqVnqc05\n")
file(WRITE "${WORK_DIR}/own-word.txt" "Qdkd`rdVnqcNeNvm\n")

# name | expected: "refused" or "passes" | message that must appear | cmake arguments, by commas
set(cases
  "no word|refused|Release refused: no access word|-DFWL_DFU_HARDWARE_ID=USB\\VID_0000&PID_0001"
  "test word|refused|Release refused: the access word is the test builds' word|-DFWL_ACCESS_WORD_SCRAMBLED=SdrsL`rsdqVnqc05,-DFWL_DFU_HARDWARE_ID=USB\\VID_0000&PID_0001"
  "test word from a file|refused|Release refused: the access word is the test builds' word|-DFWL_ACCESS_WORD_FILE=${WORK_DIR}/test-word.txt,-DFWL_DFU_HARDWARE_ID=USB\\VID_0000&PID_0001"
  "test word upper-cased|refused|Release refused: the access word is the test builds' word|-DFWL_ACCESS_WORD_SCRAMBLED=SDRSL@RSDQVNQC05,-DFWL_DFU_HARDWARE_ID=USB\\VID_0000&PID_0001"
  "placeholder ID by default|refused|Release refused: the DFU hardware ID is the placeholder|-DFWL_ACCESS_WORD_FILE=${WORK_DIR}/own-word.txt"
  "placeholder ID given|refused|Release refused: the DFU hardware ID is the placeholder|-DFWL_ACCESS_WORD_FILE=${WORK_DIR}/own-word.txt,-DFWL_DFU_HARDWARE_ID=USB\\VID_1d5a&PID_7c31"
  "own word and ID|passes|Build files have been written|-DFWL_ACCESS_WORD_FILE=${WORK_DIR}/own-word.txt,-DFWL_DFU_HARDWARE_ID=USB\\VID_0000&PID_0001"
)

set(failures 0)
set(number 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 expected)
  list(GET fields 2 message)
  list(GET fields 3 arguments)
  string(REPLACE "," ";" arguments "${arguments}")
  math(EXPR number "${number} + 1")
  execute_process(
    COMMAND ${CMAKE_COMMAND} --preset win32-release -B "${WORK_DIR}/case-${number}" ${arguments}
    WORKING_DIRECTORY "${SOURCE_DIR}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "[ \n]+" " " flat "${out}")
  string(FIND "${flat}" "${message}" at)
  string(FIND "${flat}" "Release refused" refused_at)
  if(expected STREQUAL "refused")
    set(right_outcome NOT rc EQUAL 0)
  else()
    set(right_outcome rc EQUAL 0 AND refused_at EQUAL -1)
  endif()
  if(${right_outcome} AND at GREATER_EQUAL 0)
    message(STATUS "PASS ${name}: ${expected}")
  else()
    message(STATUS "FAIL ${name}: expected ${expected} with \"${message}\", exit code ${rc}:\n${out}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
# The release that got past the guards builds no installer without the signed catalogue,
# and none without a code-signing certificate once it has the catalogue.
file(WRITE "${WORK_DIR}/orsel_dfu.cat" "a catalogue stands here\n")
set(release "${WORK_DIR}/case-${number}")
# name | message that must appear | cmake arguments to configure the release with first, by
# commas ("-": none)
set(installer_cases
  "installer without the signed catalogue|Release refused: no signed driver catalogue|-"
  "installer without a code-signing certificate|Release refused: no code-signing certificate|-DFWL_DRIVER_CATALOG=${WORK_DIR}/orsel_dfu.cat"
)
foreach(case IN LISTS installer_cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 message)
  list(GET fields 2 arguments)
  math(EXPR number "${number} + 1")
  if(NOT arguments STREQUAL "-")
    string(REPLACE "," ";" arguments "${arguments}")
    execute_process(COMMAND ${CMAKE_COMMAND} "${release}" ${arguments} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} --build "${release}" --target installer
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(FIND "${out}" "${message}" at)
  if(NOT rc EQUAL 0 AND at GREATER_EQUAL 0)
    message(STATUS "PASS ${name}: refused")
  else()
    message(STATUS "FAIL ${name}: expected refused with \"${message}\", exit code ${rc}:\n${out}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} of ${number} release-guard cases failed")
endif()
message(STATUS "release guards: ${number} cases passed")
