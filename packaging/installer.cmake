# The installer (packaging/FirmwareLoader.nsi, made by Debian's makensis), outside the
# default build:
#   cmake --preset win32 && cmake --build --preset win32 --target installer
#   cmake --preset win32-release ... && cmake --build --preset win32-release --target installer
#   -> build/win32-release/FirmwareLoader-<version>-setup.exe, the 32-bit release installer
# Any build other than a release (FWL_RELEASE) makes FirmwareLoader-<version>-TEST-setup.exe,
# whose window title says TEST too. The win64 build makes the same installer around the
# 64-bit program, which is the one that runs under Wine here. A signed driver catalog is
# shipped when -DFWL_DRIVER_CATALOG names it. The technician's guide (docs/guide) goes along.
set(FWL_DRIVER_CATALOG "" CACHE FILEPATH "Signed catalog (orsel_dfu.cat) of the driver package, shipped when given")
find_program(FWL_MAKENSIS makensis)
if(FWL_DRIVER_CATALOG AND NOT EXISTS "${FWL_DRIVER_CATALOG}")
  message(FATAL_ERROR "FWL_DRIVER_CATALOG names a file that does not exist: ${FWL_DRIVER_CATALOG}")
endif()

set(mark "")
set(mark_define "")
if(FWL_BUILD_MARK)
  set(mark "-${FWL_BUILD_MARK}")
  set(mark_define -DBUILD_MARK=${FWL_BUILD_MARK})
endif()
set(setup ${CMAKE_BINARY_DIR}/FirmwareLoader-${PROJECT_VERSION}${mark}-setup.exe)
# 64-bit Windows installs no unsigned driver package. The catalogue is made from the INF
# that this configuration writes, so a release is configured first and refused only here,
# when its installer is built without the signed catalogue (README, "Making a release").
set(refusal "")
if(FWL_RELEASE AND NOT FWL_DRIVER_CATALOG)
  set(refusal "Release refused: no signed driver catalogue. Make orsel_dfu.cat for ${CMAKE_CURRENT_BINARY_DIR}/orsel_dfu.inf with Inf2Cat, sign it with signtool and configure again with -DFWL_DRIVER_CATALOG=<signed orsel_dfu.cat>.")
elseif(NOT FWL_MAKENSIS)
  set(refusal "makensis is missing: bash tools/install-deps.sh installs it")
endif()
if(refusal)
  add_custom_target(installer
    COMMAND ${CMAKE_COMMAND} -E echo "${refusal}"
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
set(guide ${PROJECT_SOURCE_DIR}/docs/guide)
file(GLOB guide_files CONFIGURE_DEPENDS ${guide}/*.html ${guide}/*.png)
set(catalog "")
if(FWL_DRIVER_CATALOG)
  set(catalog -DCATALOG=${FWL_DRIVER_CATALOG})
endif()
add_custom_command(OUTPUT ${setup}
  COMMAND ${FWL_MAKENSIS} -V2 -WX -INPUTCHARSET UTF8 -DTARGET=${stub}
          -DPROGRAM=$<TARGET_FILE:FirmwareLoader> -DSTDFU=$<TARGET_FILE:stdfu>
          -DINF=${inf} -DGUIDE=${guide} -DOUTPUT=${setup} ${catalog} ${mark_define}
          ${CMAKE_CURRENT_SOURCE_DIR}/FirmwareLoader.nsi
  DEPENDS FirmwareLoader stdfu ${CMAKE_CURRENT_SOURCE_DIR}/FirmwareLoader.nsi ${inf} ${guide_files} ${FWL_DRIVER_CATALOG}
  COMMENT "Making the installer ${setup}"
  VERBATIM)
add_custom_target(installer DEPENDS ${setup})
