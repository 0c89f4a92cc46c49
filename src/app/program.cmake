# FirmwareLoader.exe: the Win32 shell and panel, every subsystem's glue, and the resources.

# The master-mode access word (cmake/build_settings.cmake) goes into the program only as
# the salted digest of its upper-cased form (cmake/access_word.cmake). Without a word the
# program has no master mode.
set(access_word_header ${CMAKE_CURRENT_BINARY_DIR}/generated/app/access_word_setting.h)
if(FWL_SCRAMBLED_ACCESS_WORD STREQUAL "")
  file(CONFIGURE OUTPUT ${access_word_header}
    CONTENT "#pragma once\n// Generated at configure time: this build has no master mode.\n#define ACCESS_WORD_SALT \"\"\n#define ACCESS_WORD_DIGEST nullptr\n")
else()
  fwl_access_word_digest("${FWL_SCRAMBLED_ACCESS_WORD}" "${FWL_ACCESS_WORD_SALT}" digest)
  fwl_hex_to_c_bytes(${digest} digest_bytes)
  file(CONFIGURE OUTPUT ${access_word_header}
    CONTENT "#pragma once\n// Generated at configure time: the salted digest of the upper-cased access word.\n#define ACCESS_WORD_SALT \"${FWL_ACCESS_WORD_SALT}\"\nconstexpr unsigned char kAccessWordDigest[32] = {${digest_bytes}};\n#define ACCESS_WORD_DIGEST kAccessWordDigest\n")
endif()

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

add_library(fwl_app_win OBJECT main.cpp main_window.cpp update_panel.cpp file_choice.cpp one_copy.cpp keep_awake.cpp
            update_watch.cpp)
fwl_warnings(fwl_app_win)
fwl_windows_code(fwl_app_win)
target_include_directories(fwl_app_win PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)

