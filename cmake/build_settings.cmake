# The settings of a build that belong to the instrument's maker and are never committed:
# the master-mode access word and the USB hardware ID of the instrument's DFU boot loader.
# Test builds run with the test word and the placeholder ID that the simulators answer
# with; a release build (FWL_RELEASE, the preset win32-release) refuses both, and anything
# built without FWL_RELEASE is marked as a test build (FWL_BUILD_MARK) in the installer's
# file name and window title, so that it cannot pass for a release.
#
# Included before project(): a release that is refused stops before any compiler check.

include(${CMAKE_CURRENT_LIST_DIR}/access_word.cmake)

option(FWL_RELEASE "A release build: refuses a missing or test access word and the placeholder hardware ID" OFF)

# The access word: its scrambled form (16 characters, each code one less than the word's)
# from the cache variable or from the first line of a file named at configure time.
set(FWL_ACCESS_WORD_SCRAMBLED "" CACHE STRING "Scrambled master-mode access word (16 characters)")
set(FWL_ACCESS_WORD_FILE "" CACHE FILEPATH "File holding the scrambled master-mode access word")
mark_as_advanced(FWL_ACCESS_WORD_SCRAMBLED)
set(FWL_SCRAMBLED_ACCESS_WORD "${FWL_ACCESS_WORD_SCRAMBLED}")
if(FWL_ACCESS_WORD_FILE)
  if(NOT EXISTS "${FWL_ACCESS_WORD_FILE}")
    message(FATAL_ERROR "FWL_ACCESS_WORD_FILE names a file that does not exist: ${FWL_ACCESS_WORD_FILE}")
  endif()
  file(STRINGS "${FWL_ACCESS_WORD_FILE}" FWL_SCRAMBLED_ACCESS_WORD LIMIT_COUNT 1)
endif()
if(NOT FWL_SCRAMBLED_ACCESS_WORD STREQUAL "")
  string(LENGTH "${FWL_SCRAMBLED_ACCESS_WORD}" length)
  if(NOT length EQUAL 16)
    message(FATAL_ERROR "The scrambled access word must be 16 characters long, not ${length}")
  endif()
  string(HEX "${FWL_SCRAMBLED_ACCESS_WORD}" hex)
  if(hex MATCHES "^(..)*ff")
    message(FATAL_ERROR "The scrambled access word holds the byte 0xFF, whose word character would be 0")
  endif()
endif()
# Hashed before the word, so that the digest in one build says nothing about another.
string(RANDOM LENGTH 32 ALPHABET 0123456789abcdef salt)
set(FWL_ACCESS_WORD_SALT "${salt}" CACHE STRING "Salt text hashed before the access word (made once per build tree)")
mark_as_advanced(FWL_ACCESS_WORD_SALT)

# The DFU boot loader's USB hardware ID, which the driver package's INF binds to WinUSB.
set(FWL_PLACEHOLDER_HARDWARE_ID "USB\\VID_1D5A&PID_7C31")
set(FWL_DFU_HARDWARE_ID "${FWL_PLACEHOLDER_HARDWARE_ID}" CACHE STRING
    "USB hardware ID of the instrument's DFU boot loader, as the driver package binds it")
if(NOT FWL_DFU_HARDWARE_ID MATCHES "^USB\\\\VID_[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]&PID_[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]$")
  message(FATAL_ERROR "FWL_DFU_HARDWARE_ID must read USB\\VID_xxxx&PID_yyyy with four hex digits each, "
                      "not \"${FWL_DFU_HARDWARE_ID}\"")
endif()

if(FWL_RELEASE)
  # The test builds' word "TestMasterWord16", scrambled, compared in any letter case as the
  # program compares a switch.
  fwl_access_word_digest("SdrsL`rsdqVnqc05" "" test_digest)
  if(FWL_SCRAMBLED_ACCESS_WORD STREQUAL "")
    message(FATAL_ERROR "Release refused: no access word. A release needs an access word of its own: "
                        "-DFWL_ACCESS_WORD_FILE=<file with its scrambled form> (or -DFWL_ACCESS_WORD_SCRAMBLED=...).")
  endif()
  fwl_access_word_digest("${FWL_SCRAMBLED_ACCESS_WORD}" "" digest)
  if(digest STREQUAL test_digest)
    message(FATAL_ERROR "Release refused: the access word is the test builds' word \"TestMasterWord16\". "
                        "A release needs an access word of its own.")
  endif()
  string(TOUPPER "${FWL_DFU_HARDWARE_ID}" id)
  string(TOUPPER "${FWL_PLACEHOLDER_HARDWARE_ID}" placeholder)
  if(id STREQUAL placeholder)
    message(FATAL_ERROR "Release refused: the DFU hardware ID is the placeholder ${FWL_PLACEHOLDER_HARDWARE_ID} "
                        "that only the simulated boot loader answers with. Give the instrument's own ID: "
                        "-DFWL_DFU_HARDWARE_ID='USB\\VID_xxxx&PID_yyyy'.")
  endif()
  set(FWL_BUILD_MARK "")
else()
  set(FWL_BUILD_MARK "TEST")
endif()
