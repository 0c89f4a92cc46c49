# The installer (packaging/FirmwareLoader.nsi, made by Debian's makensis), outside the
# default build:
#   cmake --preset win32 && cmake --build --preset win32 --target installer
#   -> build/win32/FirmwareLoader-<version>-setup.exe, the 32-bit release installer
# The win64 build makes the same installer around the 64-bit program, which is the one that
# runs under Wine here. A signed driver catalog is shipped when -DFWL_DRIVER_CATALOG names it.
set(FWL_DRIVER_CATALOG "" CACHE FILEPATH "Signed catalog (orsel_dfu.cat) of the driver package, shipped when given")
find_program(FWL_MAKENSIS makensis)

set(setup ${CMAKE_BINARY_DIR}/FirmwareLoader-${PROJECT_VERSION}-setup.exe)
if(NOT FWL_MAKENSIS)
  add_custom_target(installer
    COMMAND ${CMAKE_COMMAND} -E echo "makensis is missing: bash tools/install-deps.sh installs it"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
  return()
endif()

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(stub amd64-unicode)
else()
  set(stub x86-unicode)
endif()
set(inf ${CMAKE_CURRENT_BINARY_DIR}/orsel_dfu.inf)
set(catalog "")
if(FWL_DRIVER_CATALOG)
  set(catalog -DCATALOG=${FWL_DRIVER_CATALOG})
endif()
add_custom_command(OUTPUT ${setup}
  COMMAND ${FWL_MAKENSIS} -V2 -WX -INPUTCHARSET UTF8 -DTARGET=${stub}
          -DPROGRAM=$<TARGET_FILE:FirmwareLoader> -DSTDFU=$<TARGET_FILE:stdfu>
          -DINF=${inf} -DOUTPUT=${setup} ${catalog}
          ${CMAKE_CURRENT_SOURCE_DIR}/FirmwareLoader.nsi
  DEPENDS FirmwareLoader stdfu ${CMAKE_CURRENT_SOURCE_DIR}/FirmwareLoader.nsi ${inf} ${FWL_DRIVER_CATALOG}
  COMMENT "Making the installer ${setup}"
  VERBATIM)
add_custom_target(installer DEPENDS ${setup})
