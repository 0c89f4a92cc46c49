# The installer (packaging/FirmwareLoader.nsi, made by Debian's makensis), outside the
# default build:
#   cmake --preset win32 && cmake --build --preset win32 --target installer
#   cmake --preset win32-release ... && cmake --build --preset win32-release --target installer
#   -> build/win32-release/FirmwareLoader-<version>-setup.exe, the 32-bit release installer
# Any build other than a release (FWL_RELEASE) makes FirmwareLoader-<version>-TEST-setup.exe,
# whose window title says TEST too. The win64 build makes the same installer around the
# 64-bit program, for a machine that runs no 32-bit code. A signed driver catalog is
# shipped when -DFWL_DRIVER_CATALOG names it. The technician's guide (docs/guide) goes along.
#
# Authenticode: with a code-signing certificate and its key (settings, never in the sources)
# the program, STDFU.dll, the uninstaller and the installer itself are signed with
# osslsigncode, SHA-256, timestamped by FWL_TIMESTAMP_URL when it is given (a release's
# signing then needs the network). A release refuses to build its installer without them;
# the test command signs its test builds with a throwaway certificate of its own.
set(FWL_DRIVER_CATALOG "" CACHE FILEPATH "Signed catalog (orsel_dfu.cat) of the driver package, shipped when given")
set(FWL_SIGN_CERT "" CACHE FILEPATH "Code-signing certificate (PEM) for the program, STDFU.dll, the uninstaller and the installer")
set(FWL_SIGN_KEY "" CACHE FILEPATH "The code-signing certificate's private key (PEM)")
set(FWL_TIMESTAMP_URL "" CACHE STRING "RFC 3161 timestamp server for the signatures (none: signed without a timestamp)")
find_program(FWL_MAKENSIS makensis)
find_program(FWL_OSSLSIGNCODE osslsigncode)
foreach(setting FWL_DRIVER_CATALOG FWL_SIGN_CERT FWL_SIGN_KEY)
  if(${setting} AND NOT EXISTS "${${setting}}")
    message(FATAL_ERROR "${setting} names a file that does not exist: ${${setting}}")
  endif()
endforeach()
if((FWL_SIGN_CERT AND NOT FWL_SIGN_KEY) OR (FWL_SIGN_KEY AND NOT FWL_SIGN_CERT))
  message(FATAL_ERROR "Code signing needs both FWL_SIGN_CERT and FWL_SIGN_KEY")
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
elseif(FWL_RELEASE AND NOT FWL_SIGN_CERT)
  set(refusal "Release refused: no code-signing certificate. Configure again with -DFWL_SIGN_CERT=<certificate, PEM> -DFWL_SIGN_KEY=<its key, PEM> -DFWL_TIMESTAMP_URL=<timestamp server> (README, \"Making a release\").")
elseif(NOT FWL_MAKENSIS)
  set(refusal "makensis is missing: bash tools/install-deps.sh installs it")
elseif(FWL_SIGN_CERT AND NOT FWL_OSSLSIGNCODE)
  set(refusal "osslsigncode is missing: bash tools/install-deps.sh installs it")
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

# What the installer carries: the built program and STDFU.dll, or signed copies of them.
set(program $<TARGET_FILE:FirmwareLoader>)
set(stdfu $<TARGET_FILE:stdfu>)
set(signing "")
set(signing_depends "")
if(FWL_SIGN_CERT)
  set(signer ${CMAKE_CURRENT_BINARY_DIR}/sign_file.sh)
  configure_file(sign_file.sh.in ${signer} @ONLY)
  set(signed ${CMAKE_CURRENT_BINARY_DIR}/signed)
  add_custom_command(OUTPUT ${signed}/FirmwareLoader.exe ${signed}/STDFU.dll
    COMMAND ${CMAKE_COMMAND} -E make_directory ${signed}
    COMMAND ${CMAKE_COMMAND} -E copy ${program} ${signed}/FirmwareLoader.exe
    COMMAND ${CMAKE_COMMAND} -E copy ${stdfu} ${signed}/STDFU.dll
    COMMAND sh ${signer} ${signed}/FirmwareLoader.exe
    COMMAND sh ${signer} ${signed}/STDFU.dll
    DEPENDS FirmwareLoader stdfu ${signer} ${FWL_SIGN_CERT} ${FWL_SIGN_KEY}
    COMMENT "Signing FirmwareLoader.exe and STDFU.dll"
    VERBATIM)
  set(program ${signed}/FirmwareLoader.exe)
  set(stdfu ${signed}/STDFU.dll)
  set(signing -DSIGNER=${signer})
  set(signing_depends ${signed}/FirmwareLoader.exe ${signed}/STDFU.dll ${signer})
endif()
add_custom_command(OUTPUT ${setup}
  COMMAND ${FWL_MAKENSIS} -V2 -WX -INPUTCHARSET UTF8 -DTARGET=${stub}
          -DPROGRAM=${program} -DSTDFU=${stdfu}
          -DINF=${inf} -DGUIDE=${guide} -DOUTPUT=${setup} ${catalog} ${mark_define} ${signing}
          ${CMAKE_CURRENT_SOURCE_DIR}/FirmwareLoader.nsi
  DEPENDS FirmwareLoader stdfu ${signing_depends} ${CMAKE_CURRENT_SOURCE_DIR}/FirmwareLoader.nsi ${inf}
          ${guide_files} ${FWL_DRIVER_CATALOG}
  COMMENT "Making the installer ${setup}"
  VERBATIM)
add_custom_target(installer DEPENDS ${setup})
