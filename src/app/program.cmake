# FirmwareLoader.exe: the Win32 shell and panel, every subsystem's glue, and the resources.

# The master-mode access word is a setting of the build, never a committed value: its
# scrambled form (16 characters, each code one less than the word's) comes from the cache
# variable or from a file named at configure time. Without either the program has no
# master mode. The form is written into the generated header as hex escapes.
set(FWL_ACCESS_WORD_SCRAMBLED "" CACHE STRING "Scrambled master-mode access word (16 characters)")
set(FWL_ACCESS_WORD_FILE "" CACHE FILEPATH "File holding the scrambled master-mode access word")
mark_as_advanced(FWL_ACCESS_WORD_SCRAMBLED)
set(scrambled "${FWL_ACCESS_WORD_SCRAMBLED}")
if(FWL_ACCESS_WORD_FILE)
  file(STRINGS "${FWL_ACCESS_WORD_FILE}" scrambled LIMIT_COUNT 1)
endif()
set(escaped "")
if(NOT scrambled STREQUAL "")
  string(LENGTH "${scrambled}" length)
  if(NOT length EQUAL 16)
    message(FATAL_ERROR "The scrambled access word must be 16 characters long")
  endif()
  string(HEX "${scrambled}" hex)
  string(REGEX REPLACE "(..)" "\\\\x\\1" escaped "${hex}")
endif()
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/generated/app/access_word_setting.h
  CONTENT "#pragma once\n// Generated at configure time; empty when the build has no master mode.\n#define SCRAMBLED_ACCESS_WORD \"${escaped}\"\n")

# The version resource carries the project's version, which the title shows and the
# installer records.
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/generated/app/program_version.h
  CONTENT "#pragma once\n// Generated at configure time from the project's version.\n#define FWL_VERSION_NUMBERS @PROJECT_VERSION_MAJOR@, @PROJECT_VERSION_MINOR@, @PROJECT_VERSION_PATCH@, @PROJECT_VERSION_TWEAK@\n#define FWL_VERSION_TEXT \"@PROJECT_VERSION@\"\n"
  @ONLY)

# Icon group 101: drawn by our own script at build time.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(icon ${CMAKE_CURRENT_BINARY_DIR}/generated/program.ico)
add_custom_command(OUTPUT ${icon}
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/make_icon.py ${icon}
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/make_icon.py
  COMMENT "Drawing the program icon")
add_custom_target(fwl_program_icon DEPENDS ${icon})
set(FWL_PROGRAM_ICON ${icon} CACHE INTERNAL "")

set(FWL_APP_GENERATED ${CMAKE_CURRENT_BINARY_DIR}/generated CACHE INTERNAL "")

add_library(fwl_app_win OBJECT main.cpp main_window.cpp update_panel.cpp file_choice.cpp)
fwl_warnings(fwl_app_win)
target_include_directories(fwl_app_win PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)

