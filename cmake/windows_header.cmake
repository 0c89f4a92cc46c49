# The parse of windows.h is most of what a Windows source of ours costs to compile (1.3 s of a
# 2 s file on x86-64): it is precompiled once a build, and each target of Windows code takes it.
file(WRITE ${CMAKE_BINARY_DIR}/windows_header.cpp "")
add_library(fwl_windows_header OBJECT ${CMAKE_BINARY_DIR}/windows_header.cpp)
fwl_warnings(fwl_windows_header)  # -Wpedantic changes what the compiler predefines
target_precompile_headers(fwl_windows_header PRIVATE <windows.h>)

# fwl_windows_code(target [SKIP file ...]): the target's sources start from the precompiled
# windows.h. SKIP names files that must include winsock2.h before windows.h, as Winsock 2 needs.
function(fwl_windows_code target)
  cmake_parse_arguments(W "" "" "SKIP" ${ARGN})
  target_precompile_headers(${target} REUSE_FROM fwl_windows_header)
  # A header made with other options is passed over in silence, and the file parses windows.h
  # after all: that is an error, so that a change of options cannot undo this unseen.
  target_compile_options(${target} PRIVATE -Winvalid-pch)
  if(W_SKIP)
    set_source_files_properties(${W_SKIP} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()
