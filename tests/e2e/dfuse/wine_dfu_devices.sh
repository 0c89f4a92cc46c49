# Sourced after tools/wine-env.sh (wine_env_start): makes Wine's SetupAPI list simulated DFU
# devices under the DFU interface class, as Windows lists a boot loader bound to WinUSB by
# the driver package (packaging/orsel_dfu.inf.in). Serve the same paths with dfu-sim and
# point the forwarding STDFU.dll at it (FWL_DFU_SIM) to open them.
#
#   dfu_device_ids NAME VVVV:PPPP           list NAME as a device with these USB ids (four
#                                           hex digits each) in its instance and path; a
#                                           name not given ids is the boot loader, 1D5A:7C31
#   dfu_device_service NAME SERVICE         list NAME as driven by the driver of this service
#                                           (SetupAPI's SPDRP_SERVICE): a name not given one
#                                           is bound to WinUSB, as the driver package binds
#                                           the boot loader. The test winusb.dll refuses a
#                                           device of another driver, as WinUSB does
#   dfu_device_path NAME                    the interface path of device NAME
#   wine_dfu_device_add NAME [DESCRIPTION]  present under the class (default description:
#                                           "ORSEL DFU boot loader"; "" gives none, so
#                                           reading it fails as for an unnamed device)
#   wine_dfu_device_remove NAME             no longer present
#   dfu_device_link NAME                    the interface path of device NAME opens, in the
#                                           prefix, a plain file that names the device: what
#                                           the real STDFU.dll opens, and the test winusb.dll
#                                           of tests/e2e/winusb serves the device it names
#   dfu_device_unlink NAME                  the path opens nothing, as for a device gone
# wine_dfu_device_add and _remove link and unlink too, so the devices they list open with
# either STDFU.dll. Wine sends no WM_DEVICECHANGE for these changes: post it to the window
# that waits for it.

DFU_CLASS_GUID='{3fe809ab-fb91-4cb5-a643-69670d52366e}'
USB_DEVICE_CLASS_GUID='{88BAE032-5A81-49F0-BC3D-A4FF138216D6}'  # the device setup class the INF installs into

# Ids given by dfu_device_ids, upper-case "VVVV:PPPP" by name.
declare -gA DFU_DEVICE_IDS
# Services given by dfu_device_service, by name.
declare -gA DFU_DEVICE_SERVICES

dfu_device_service() { DFU_DEVICE_SERVICES[$1]=$2; }

dfu_device_ids() {
  [[ $2 =~ ^[0-9A-Fa-f]{4}:[0-9A-Fa-f]{4}$ ]] || { echo "dfu_device_ids: $2 is not VVVV:PPPP" >&2; return 1; }
  DFU_DEVICE_IDS[$1]=${2^^}
}

# "VID_VVVV&PID_PPPP" of device NAME, as Windows spells it in the instance ID.
_dfu_device_hardware_id() {
  local ids=${DFU_DEVICE_IDS[$1]-1D5A:7C31}
  printf 'VID_%s&PID_%s' "${ids%%:*}" "${ids#*:}"
}

# Windows builds the interface path from the instance ID, lower-cased.
dfu_device_path() {
  local id
  id=$(_dfu_device_hardware_id "$1")
  printf '\\\\?\\usb#%s#%s#%s' "${id,,}" "$1" "$DFU_CLASS_GUID"
}

# A multi-string value of a REGEDIT4 file: hex(7) bytes, each text ended by a NUL and the
# list by one more.
_reg_multi_sz() {
  local text bytes=()
  for text in "$@"; do
    bytes+=($(printf '%s' "$text" | od -An -v -tx1) 00)
  done
  bytes+=(00)
  local IFS=,
  printf 'hex(7):%s' "${bytes[*]}"
}

# Whether the prefix holds device NAME's Linked value as given (1 or 0): the last value that
# its keys write.
_wine_dfu_linked_is() {  # _wine_dfu_linked_is NAME 0|1
  local id key
  id=$(_dfu_device_hardware_id "$1")
  key="HKLM\\SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\$DFU_CLASS_GUID\\##?#USB#$id#$1#$DFU_CLASS_GUID\\#\\Control"
  wine64_run reg query "$key" /v Linked 2>/dev/null | tr -d '\r' | grep -Eq "Linked[[:space:]]+REG_DWORD[[:space:]]+0x0*$2\$"
}

# Writes a .reg file and imports it into the prefix.
_wine_dfu_import() {
  local reg=$WINEPREFIX/../dfu-device-$1.reg
  printf 'REGEDIT4\r\n\r\n%s' "$2" >"$reg"
  wine64_run regedit /S "$reg" >/dev/null 2>&1
}

# Imports device NAME's keys with the given Linked value (1 present, 0 gone). regedit says
# nothing when an import does not take: the registry is read back, and an import that is not
# there is said so and made once more (a listing once missed a device, and could not tell
# which side had failed).
_wine_dfu_device_import() {  # _wine_dfu_device_import NAME DESCRIPTION LINKED
  local try
  for try in 1 2; do
    _wine_dfu_import "$1" "$(_wine_dfu_keys "$1" "$2" "$3")"
    _wine_dfu_linked_is "$1" "$3" && return 0
    echo "wine_dfu_devices: the import of $1 (Linked=$3) is not in the registry after try $try" >&2
  done
  return 1
}

_wine_dfu_keys() {  # _wine_dfu_keys NAME DESCRIPTION LINKED
  local name=$1 description=$2 linked=$3
  local id
  id=$(_dfu_device_hardware_id "$name")
  local instance="USB\\$id\\$name"
  local link="##?#USB#$id#$name#$DFU_CLASS_GUID"
  local classes="HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\$DFU_CLASS_GUID"
  local path
  path=$(dfu_device_path "$name")
  # Wine lists an interface only when its device names a setup class.
  printf '[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\%s]\r\n"ClassGUID"="%s"\r\n' \
    "$instance" "$USB_DEVICE_CLASS_GUID"
  [ -n "$description" ] && printf '"DeviceDesc"="%s"\r\n' "$description"
  printf '"Service"="%s"\r\n' "${DFU_DEVICE_SERVICES[$name]-WinUSB}"
  # The hardware IDs that Windows lists for a USB device: with its revision, then without.
  printf '"HardwareID"=%s\r\n' "$(_reg_multi_sz "USB\\$id&REV_0314" "USB\\$id")"
  printf '\r\n'
  printf '[%s\\%s]\r\n"DeviceInstance"="%s"\r\n\r\n' "$classes" "$link" "${instance//\\/\\\\}"
  printf '[%s\\%s\\#]\r\n"SymbolicLink"="%s"\r\n\r\n' "$classes" "$link" "${path//\\/\\\\}"
  printf '[%s\\%s\\#\\Control]\r\n"Linked"=dword:%08x\r\n\r\n' "$classes" "$link" "$linked"
}

wine_dfu_device_add() {
  _wine_dfu_device_import "$1" "${2-ORSEL DFU boot loader}" 1
  dfu_device_link "$1"
}

wine_dfu_device_remove() {
  _wine_dfu_device_import "$1" "" 0
  dfu_device_unlink "$1"
}

# Wine opens "\\?\NAME" as the entry NAME of the prefix's dosdevices, in lower case.
_dfu_device_entry() {
  local path
  path=$(dfu_device_path "$1")
  path=${path#'\\?\'}
  printf '%s/dosdevices/%s' "$WINEPREFIX" "${path,,}"
}

dfu_device_link() {
  local files=$WINEPREFIX/../dfu-device-files
  mkdir -p "$files"
  dfu_device_path "$1" >"$files/$1"
  ln -sfn "$files/$1" "$(_dfu_device_entry "$1")"
}

dfu_device_unlink() {
  rm -f "$(_dfu_device_entry "$1")"
}
