# fwl_warnings(target): the project's warning set, errors when FWL_WERROR is on (CI).
function(fwl_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    -Wsign-conversion -Wformat=2 -Wcast-qual -Wnull-dereference -Wdouble-promotion)
  if(FWL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
