# The control-unit update over DFU, driven as a technician would: the instrument read over
# its serial port, a .dfu file chosen, the update pressed, the simulated boot loader
# (dfu-sim) listed in Wine's SetupAPI and reached through the STDFU.dll beside the program.
#
# E2E_STDFU picks that STDFU.dll: "loopback" (default) is the test build that forwards to
# dfu-sim; "real" is the shipped WinUSB build, with the test's own winusb.dll
# ($E2E_FAKE_WINUSB) beside it. The success and write-error scenarios run with either.

source tests/e2e/dfuse/wine_dfu_devices.sh

DFU_SIM=${DFU_SIM:-$E2E_HOST_BUILD/sim/dfu/dfu-sim}
E2E_STDFU=${E2E_STDFU:-loopback}
E2E_FAKE_WINUSB=${E2E_FAKE_WINUSB:-$E2E_BUILD/tests/e2e/winusb/winusb.dll}
DFU_SIM_PID=
# Every device name a scenario registers: each scenario starts with none of them present.
DFU_NAMES=(cu-a cu-b cu-unnamed cu-long)
# cu-long is listed with a path longer than the device table takes.
LONG_PATH_PIECE=cu-long-$(printf 'x%.0s' $(seq 250))

NO_DFU_DEVICE='DFU-устройство не подключено!'
OPEN_FAILED='Unable to get descriptors... Bad Firmware'
BAD_VERSION='Bad DFU protocol version. Should be 1.1A'
NO_TARGET_DATA='Target 00: Unable to find data for that device/target from the file ...'
UNSUPPORTED='This feature is not supported by this firmware.'
CU_DONE=$'Прошивка прибора обновлена успешно!\n\nВыключите прибор!'
INSTR_WAIT='Дождитесь завершения обновления прошивки...'
ERASE_CAPTION='Стирание прошивки CU'
WRITE_CAPTION='Запись прошивки CU'
DEVICE_BOX=$'VID:   0x1D5A\r\nPID:   0x7C31\r\nREV: 0x0314'
WM_DEVICECHANGE=0x0219
DBT_DEVNODES_CHANGED=7
IDOK=1
FLASH=0x00400000
# Slow enough that caption and bar can be seen in each pass: erasing the 64 KiB image
# takes about 3.8 s, writing it about 5 s.
SLOW=(--erase-us-per-kib 60000 --program-us-per-kib 80000)

# Puts the program in a folder of its own beside the chosen STDFU.dll.
dfu_stage_loader() {
  local bin=$E2E_STATE/dfu-bin
  rm -rf "$bin"; mkdir -p "$bin"
  cp "$E2E_BUILD/src/app/program/FirmwareLoader.exe" "$bin/" || return 1
  case $E2E_STDFU in
    loopback) cp "$E2E_BUILD/stdfu_loopback/STDFU.dll" "$bin/" || return 1 ;;
    real)
      cp "$E2E_BUILD/stdfu/STDFU.dll" "$E2E_FAKE_WINUSB" "$bin/" || return 1
      export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winusb=n"
      ;;
    *) echo "  E2E_STDFU must be loopback or real" >&2; return 1 ;;
  esac
  LOADER_EXE=$bin/FirmwareLoader.exe
}

dfu_path() { dfu_device_path "$1"; }

# Serves simulated boot loaders: dfu_sim_start NAME "OPTIONS" [NAME "OPTIONS"]... The caller
# stops them with dfu_sim_stop (a scenario's shell does so when it ends).
dfu_sim_start() {
  local args=() port_file=$E2E_STATE/dfu-sim.port
  while [ $# -gt 0 ]; do
    args+=(--device "$(dfu_path "$1")")
    # shellcheck disable=SC2206
    [ -n "$2" ] && args+=($2)
    shift 2
  done
  rm -f "$port_file"
  "$DFU_SIM" --port 0 --port-file "$port_file" --lifetime 600 "${args[@]}" >"$E2E_STATE/dfu-sim.out" 2>&1 &
  DFU_SIM_PID=$!
  local i
  for i in $(seq 100); do
    [ -s "$port_file" ] && break
    sleep 0.05
  done
  [ -s "$port_file" ] || { echo "  dfu-sim did not start: $(cat "$E2E_STATE/dfu-sim.out")" >&2; return 1; }
  export FWL_DFU_SIM=127.0.0.1:$(cat "$port_file")
}

dfu_sim_stop() {
  [ -n "$DFU_SIM_PID" ] || return 0
  kill "$DFU_SIM_PID" 2>/dev/null
  wait "$DFU_SIM_PID" 2>/dev/null
  DFU_SIM_PID=
}

dfu_client() { "$DFU_SIM" client --port "${FWL_DFU_SIM##*:}" "$@"; }

# One line of dfu-sim's view of a device: dfu_info NAME KEY
dfu_info() { dfu_client --path "$(dfu_path "$1")" info | sed -n "s/^$2=//p"; }

expect_info() {  # expect_info NAME KEY VALUE
  local got; got=$(dfu_info "$1" "$2")
  [ "$got" = "$3" ] || { echo "  dfu-sim: $1 $2=$got, expected $3" >&2; return 1; }
}

# Lists exactly these devices in SetupAPI, in one import: dfu_register [NAME[=DESCRIPTION]]...
# (NAME alone: "ORSEL DFU boot loader"; NAME= : no description).
dfu_register() {
  local content="" name item description
  declare -A present=()
  for item in "$@"; do present[${item%%=*}]=$item; done
  for name in "${DFU_NAMES[@]}"; do
    item=${present[$name]-}
    if [ -z "$item" ]; then
      content+=$(_wine_dfu_keys "$name" "" 0)$'\n'
      dfu_device_unlink "$name"
      continue
    fi
    dfu_device_link "$name"  # what the real STDFU.dll opens
    description='ORSEL DFU boot loader'
    [[ $item == *=* ]] && description=${item#*=}
    content+=$(_wine_dfu_keys "$name" "$description" 1 | sed "s/pid_7c31#cu-long#/pid_7c31#$LONG_PATH_PIECE#/")$'\n'
  done
  _wine_dfu_import dfu-scenarios "$content"
}

# A firmware image and its file: dfu_image NAME SIZE prints the data file's path.
dfu_data() {
  head -c "$2" /dev/urandom >"$E2E_STATE/$1.bin"
  printf '%s' "$E2E_STATE/$1.bin"
}

# Makes C:\fw\<file name> from images: dfu_file NAME ALT:ADDRESS:DATA... prints its path.
dfu_file() {
  local name=$1; shift
  local args=() image
  for image in "$@"; do args+=(--image "$image"); done
  mkdir -p "$WINEPREFIX/drive_c/fw"
  python3 tests/e2e/dfu/make_dfu_file.py "$WINEPREFIX/drive_c/fw/$name" "${args[@]}" || return 1
  printf 'C:\\fw\\%s' "$name"
}

# An ORSEL-7xxx with control-unit version 1.23, the file chosen and the update offered.
dfu_offer_update() {
  dfu_stage_loader && attach_instruments "COM5:series=7" && start_loader && read_instrument || return 1
  drv click 1020 \; file-dialog choose "$1" \; expect-no-box 500 \; wait-enabled 1021 1 \; click 1021 \; wait-enabled 1024 1 || return 1
}

expect_flash() {  # expect_flash NAME DATA: the device's flash at FLASH holds DATA
  dfu_client --path "$(dfu_path "$1")" expect "$FLASH" "$2" >/dev/null || { echo "  $1: flash differs from the image" >&2; return 1; }
}

# The success box of a short update, shot and answered.
expect_done_box() {
  drv expect-box "$CU_DONE" 30000 || return 1
  shot done
  drv answer-box $IDOK
}

post_device_change() { drv post "$WM_DEVICECHANGE" "$DBT_DEVNODES_CHANGED" 0; }

# The whole update after 1024: device text, both passes with caption and bar, the success.
expect_update_succeeds() {
  local tag=$1
  drv wait-text 1025 "$DEVICE_BOX" 10000 \; expect-text 1028 "$INSTR_WAIT" \; expect-enabled 1024 0 \
      \; expect-enabled 1027 0 \; wait-text 1029 "$ERASE_CAPTION" 10000 || return 1
  shot "$tag-erase"
  local bar
  drv wait-text 1029 "$WRITE_CAPTION" 30000 || return 1
  bar=$(drv progress 1030) || return 1
  shot "$tag-write"
  [ "$bar" -ge 0 ] && [ "$bar" -lt 100 ] || { echo "  bar at $bar during the write" >&2; return 1; }
  drv expect-box "$CU_DONE" 60000 \; expect-text 1029 "" || return 1
  [ "$(drv progress 1030)" = 0 ] || { echo "  the bar did not go back to 0" >&2; return 1; }
  shot "$tag-done"
  drv answer-box $IDOK \; expect-text 1025 "" \; expect-enabled 1027 1 \; expect-enabled 1024 0 \; expect-no-box 500
}

# Through the real STDFU.dll, the test winusb.dll's call log shows the read-back: UPLOADs
# (setup A1 02) of at most 4096 bytes each that sum to the image: expect_uploads_in_call_log BYTES
expect_uploads_in_call_log() {
  local log=${FWL_WINUSB_LOG#Z:}
  log=${log//\\//}
  local sum
  # wLength is four upper-case hex digits, so its text compares as its value.
  sum=$(awk '/^ControlTransfer .* setup=A1 02 .* -> ok [0-9]+$/ {
      for (i = 1; i <= NF; i++) if ($i ~ /^setup=/ && $(i + 4) > "1000") big++
      total += $NF
    } END { print (big ? "too-long" : total + 0) }' "$log")
  [ "$sum" = "$1" ] || { echo "  UPLOAD bytes in $log: $sum, expected $1" >&2; return 1; }
}

scenario_dfu_update_writes_the_image() {
  dfu_sim_start cu-a "${SLOW[*]}" && dfu_register cu-a || return 1
  local data file
  data=$(dfu_data image 65536) && file=$(dfu_file R7M_v124.dfu "0:$FLASH:$data") || return 1
  dfu_offer_update "$file" && drv click 1024 || return 1
  expect_update_succeeds update || return 1
  expect_flash cu-a "$data" || return 1
  expect_info cu-a erased "0:0x400000,0:0x402000,0:0x404000,0:0x406000,0:0x408000" || return 1
  [ "$E2E_STDFU" != real ] || expect_uploads_in_call_log 65536 || return 1
  # The success path clears DfuActive: the new cycle sends nothing, the instrument is
  # switched off by hand as the box says.
  drv click 1027 \; wait-text 1028 "$INSTR_CONNECT" 5000 || return 1
  expect_info cu-a leaves 0 && expect_info cu-a mode dfu || return 1
  shot new-cycle
  stop_loader
}

scenario_dfu_no_device() {
  dfu_sim_start cu-a "" && dfu_register || return 1
  local file; file=$(dfu_file R7M_v124.dfu "0:$FLASH:$(dfu_data image 4096)") || return 1
  dfu_offer_update "$file" && drv click 1024 \; expect-box "$NO_DFU_DEVICE" \; box-centered || return 1
  shot box
  drv answer-box $IDOK \; expect-no-box 500 \; expect-text 1025 "" \; expect-enabled 1024 1 || return 1
  stop_loader
}

scenario_dfu_versions_outside_dfuse_are_refused() {
  dfu_sim_start cu-a "--bcd-dfu 0x0110" cu-b "--bcd-dfu 0x0120" cu-unnamed "--bcd-dfu 0" || return 1
  local file; file=$(dfu_file R7M_v124.dfu "0:$FLASH:$(dfu_data image 4096)") || return 1
  dfu_register cu-a && dfu_offer_update "$file" || return 1
  drv click 1024 \; expect-box "$BAD_VERSION" || return 1
  shot v0110
  drv answer-box $IDOK \; expect-no-box 500 \; expect-text 1025 "" \; expect-enabled 1024 1 || return 1
  dfu_register cu-b && drv click 1024 \; expect-box "$BAD_VERSION" || return 1
  shot v0120
  drv answer-box $IDOK \; expect-no-box 500 \; expect-enabled 1024 1 || return 1
  # Version 0 is refused without a word.
  dfu_register cu-unnamed= && drv click 1024 \; expect-no-box 2000 \; expect-text 1025 "" \; expect-enabled 1024 1 || return 1
  stop_loader
}

scenario_dfu_two_devices_first_is_used() {
  dfu_sim_start cu-a "--bcd-dfu 0x0110" cu-b "" || return 1
  local file; file=$(dfu_file R7M_v124.dfu "0:$FLASH:$(dfu_data image 4096)") || return 1
  dfu_register cu-a cu-b="Second DFU device" && dfu_offer_update "$file" || return 1
  # The first is refused: its box, then the list, with no targets since no map was built.
  drv click 1024 \; expect-box "$BAD_VERSION" || return 1
  shot refused-first
  drv answer-box $IDOK \; expect-box $'2 Device(s) found : \nDevice [1]: ORSEL DFU boot loader, having [0] alternate targets \nDevice [2]: Second DFU device, having [0] alternate targets \n' || return 1
  shot list-after-error
  drv answer-box $IDOK \; expect-no-box 500 \; expect-text 1025 "" || return 1
  # Discovery told it from a foreign board by its listed ids; nothing was erased or left.
  expect_info cu-b erased "" && expect_info cu-b leaves 0 || return 1
  stop_loader
}

scenario_dfu_two_devices_list_follows_a_good_one() {
  dfu_sim_start cu-a "" cu-unnamed "" || return 1
  local data file
  data=$(dfu_data image 4096) && file=$(dfu_file R7M_v124.dfu "0:$FLASH:$data") || return 1
  dfu_register cu-a cu-unnamed= && dfu_offer_update "$file" || return 1
  drv click 1024 \; expect-box $'2 Device(s) found : \nDevice [1]: ORSEL DFU boot loader, having [2] alternate targets \nDevice [2]: (Unnamed DFU device), having [2] alternate targets \n' || return 1
  shot list
  drv answer-box $IDOK && expect_done_box || return 1
  expect_flash cu-a "$data" || return 1
  expect_info cu-unnamed erased "" || return 1
  stop_loader
}

scenario_dfu_unreadable_first_interface_path() {
  dfu_sim_start cu-a "" || return 1
  local file; file=$(dfu_file R7M_v124.dfu "0:$FLASH:$(dfu_data image 4096)") || return 1
  # A path longer than the table holds is not read: discovery opens an empty path.
  dfu_register cu-long && dfu_offer_update "$file" || return 1
  drv click 1024 \; expect-box "$OPEN_FAILED" || return 1
  shot box
  drv answer-box $IDOK \; expect-no-box 500 \; expect-text 1025 "" \; expect-enabled 1024 1 || return 1
  stop_loader
}

# The file gave no image for setting 0: its box, the new cycle offered, nothing launched.
expect_target_error_and_nothing_written() {
  drv expect-box "$NO_TARGET_DATA" || return 1
  shot target-error
  drv answer-box $IDOK \; expect-no-box 500 \; expect-enabled 1027 1 || return 1
  expect_info cu-a erased "" || return 1
  stop_loader
}

scenario_dfu_file_that_is_not_dfuse() {
  dfu_sim_start cu-a "" && dfu_register cu-a || return 1
  local file; file=$(firmware_file R7M_v124.dfu 3000)
  dfu_offer_update "$file" && drv click 1024 \; expect-box $'Target: 00\nError Code: Unknown error 0x12346005. \n' || return 1
  shot report
  drv answer-box $IDOK || return 1
  expect_target_error_and_nothing_written
}

scenario_dfu_file_for_setting_1_only() {
  dfu_sim_start cu-a "" && dfu_register cu-a || return 1
  local file; file=$(dfu_file R7M_v124.dfu "1:0x20FF0000:$(dfu_data option 64)") || return 1
  dfu_offer_update "$file" && drv click 1024 || return 1
  expect_target_error_and_nothing_written
}

scenario_dfu_file_with_settings_1_then_0_writes_0() {
  dfu_sim_start cu-a "" && dfu_register cu-a || return 1
  local data file
  data=$(dfu_data image 8192) &&
    file=$(dfu_file R7M_v124.dfu "1:0x20FF0000:$(dfu_data option 64)" "0:$FLASH:$data") || return 1
  dfu_offer_update "$file" && drv click 1024 && expect_done_box || return 1
  expect_flash cu-a "$data" || return 1
  expect_info cu-a erased "0:0x400000" || return 1
  stop_loader
}

scenario_dfu_write_error_then_a_second_update() {
  # The boot loader keeps the failed write's errWRITE over a power cycle, as some do: the
  # second update finds it in dfuERROR.
  dfu_sim_start cu-a "${SLOW[*]} --write-error 5:3 --power-on-error 3 --reenumerate-ms 200" && dfu_register cu-a ||
    return 1
  local data file
  data=$(dfu_data image 65536) && file=$(dfu_file R7M_v124.dfu "0:$FLASH:$data") || return 1
  dfu_offer_update "$file" && drv click 1024 || return 1
  # Blocks 2 to 4 were written (6 KiB of 64, and 64 more to be read back), block 5 failed.
  drv expect-box $'Target: 00\nError Code: DFU error\nOperation: UPGRADE\nTransferSize: 2048\nDFU State: STATE_DFU_ERROR\nDFU Status: STATUS_errWRITE\nRequest: Get Status Request. \nCurrentNBlock: 0x0005\nCurrentLength: 0x0800\nPercent: 4%\n' 30000 || return 1
  shot report
  drv answer-box $IDOK \; expect-no-box 500 \; expect-enabled 1027 1 \; expect-text 1029 "$WRITE_CAPTION" || return 1
  expect_info cu-a status 3 || return 1
  # The new cycle sends the instrument out of DFU mode.
  drv click 1027 \; wait-text 1028 "$INSTR_CONNECT" 5000 || return 1
  local i
  for i in $(seq 50); do [ "$(dfu_info cu-a leaves)" = 1 ] && break; sleep 0.1; done
  expect_info cu-a leaves 1 || return 1
  # The technician brings it back in DFU mode and updates again.
  dfu_client --path "$(dfu_path cu-a)" plug && expect_info cu-a state 10 || return 1
  drv click 1011 \; wait-text 1028 "$INSTR_CHOOSE_FILES" 20000 \; expect-no-box 500 \; click 1021 \; wait-enabled 1024 1 \
      \; click 1024 || return 1
  expect_update_succeeds second || return 1
  expect_flash cu-a "$data" || return 1
  stop_loader
}

scenario_dfu_verify_error_then_the_new_cycle_leaves() {
  # The boot loader stores one byte wrong while it answers OK: the read-back finds it.
  dfu_sim_start cu-a "--corrupt-byte 0x00401234" && dfu_register cu-a || return 1
  local data file
  data=$(dfu_data image 65536) && file=$(dfu_file R7M_v124.dfu "0:$FLASH:$data") || return 1
  dfu_offer_update "$file" && drv click 1024 || return 1
  # All 64 KiB written and 4 KiB of the 64 read back before the block that holds the byte.
  drv expect-box $'Target: 00\nError Code: Verify error\nOperation: UPGRADE\nTransferSize: 2048\nDFU State: STATE_DFU_DOWNLOAD_IDLE\nDFU Status: STATUS_OK\nRequest: Upload Request. \nCurrentNBlock: 0x0004\nCurrentLength: 0x0800\nPercent: 53%\n' 30000 || return 1
  shot report
  drv answer-box $IDOK \; expect-no-box 500 \; expect-enabled 1027 1 || return 1
  # The new cycle sends the instrument out of DFU mode.
  drv click 1027 \; wait-text 1028 "$INSTR_CONNECT" 5000 || return 1
  local i
  for i in $(seq 50); do [ "$(dfu_info cu-a leaves)" = 1 ] && break; sleep 0.1; done
  expect_info cu-a leaves 1 || return 1
  stop_loader
}

# A boot loader that takes blocks of 8192 bytes, twice what one control transfer carries
# under WinUSB: every byte still lands where the file puts it.
scenario_dfu_transfer_size_over_one_control_transfer() {
  dfu_sim_start cu-a "--transfer-size 8192" && dfu_register cu-a || return 1
  local data file
  data=$(dfu_data image 40001) && file=$(dfu_file R7M_v124.dfu "0:$FLASH:$data") || return 1
  dfu_offer_update "$file" && drv click 1024 && expect_done_box || return 1
  expect_flash cu-a "$data" || return 1
  stop_loader
}

scenario_dfu_unplug_during_a_pass() {
  dfu_sim_start cu-a "${SLOW[*]} --unplug dnload:12" && dfu_register cu-a || return 1
  local file; file=$(dfu_file R7M_v124.dfu "0:$FLASH:$(dfu_data image 65536)") || return 1
  dfu_offer_update "$file" && drv click 1024 \; wait-text 1029 "$WRITE_CAPTION" 30000 || return 1
  local i
  for i in $(seq 100); do [ "$(dfu_info cu-a mode)" = unplugged ] && break; sleep 0.1; done
  expect_info cu-a mode unplugged || return 1
  # Windows would tell the window; Wine does not, so the test does.
  dfu_register && post_device_change || return 1
  # The discovery box and the status report, in whichever order they come.
  local seen_discovery=0 seen_report=0 text k
  for k in 1 2; do
    drv box-text 20000 >/dev/null || return 1
    shot "box-$k"
    text=$(drv answer-box-text $IDOK) || return 1
    case $text in
      "$NO_DFU_DEVICE") seen_discovery=1 ;;
      'Target: 00\nError Code: Unexpected error\nOperation: UPGRADE\n'*) seen_report=1 ;;
      *) echo "  unexpected box: $text" >&2; return 1 ;;
    esac
  done
  [ "$seen_discovery$seen_report" = 11 ] || { echo "  boxes seen: discovery $seen_discovery, report $seen_report" >&2; return 1; }
  drv expect-no-box 500 \; expect-enabled 1027 1 \; expect-enabled 1024 0 \; expect-text 1025 "" || return 1
  # Back on the bus: the new cycle no longer sends it out of DFU mode.
  dfu_client --path "$(dfu_path cu-a)" plug && dfu_register cu-a || return 1
  drv click 1027 \; wait-text 1028 "$INSTR_CONNECT" 5000 \; sleep 1000 || return 1
  expect_info cu-a leaves 0 && expect_info cu-a mode dfu || return 1
  stop_loader
}

scenario_dfu_refused_leave() {
  dfu_sim_start cu-a "--attributes 0x03" && dfu_register cu-a || return 1
  local file; file=$(dfu_file R7M_v124.dfu "1:0x20FF0000:$(dfu_data option 64)") || return 1
  dfu_offer_update "$file" && drv click 1024 \; expect-box "$NO_TARGET_DATA" \; answer-box $IDOK || return 1
  # The timer idles since the failed start; it observes the leave of the new cycle.
  drv click 1027 \; expect-box "$UNSUPPORTED" 10000 || return 1
  shot box
  drv answer-box $IDOK \; expect-no-box 1500 \; wait-text 1028 "$INSTR_CONNECT" 5000 || return 1
  expect_info cu-a mode dfu && expect_info cu-a leaves 0 || return 1
  stop_loader
}

# Closing the window during a pass asks first, No being the default. No: the update goes on
# to its success. Yes: the pass stops at a request boundary and the boot loader stays in DFU
# mode for the next attempt (no leave request), instead of starting a half-written program.
CLOSE_QUESTION=$'Идёт обновление прошивки. Если закрыть программу сейчас, прошивка будет записана не полностью.\n\nЗакрыть программу?'
IDYES=6 IDNO=7
# Passes of about 16 s each, so that the question, its screenshot and the answer all fall
# inside the pass they are about.
CLOSE_TIMING="--erase-us-per-kib 250000 --program-us-per-kib 250000"
WM_SYSCOMMAND=0x0112 SC_CLOSE=0xF060 WM_QUERYENDSESSION=0x0011

scenario_dfu_close_answered_no_during_the_erase_and_the_write() {
  dfu_sim_start cu-a "$CLOSE_TIMING --reenumerate-ms 200" && dfu_register cu-a || return 1
  local data file
  data=$(dfu_data image 65536) && file=$(dfu_file R7M_v124.dfu "0:$FLASH:$data") || return 1
  dfu_offer_update "$file" && drv click 1024 \; wait-text 1029 "$ERASE_CAPTION" 10000 || return 1
  # The close box during the erase, the system menu's Close during the write.
  drv close \; expect-box "$CLOSE_QUESTION" 5000 || return 1
  shot erase-question
  drv answer-box $IDNO \; expect-text 1029 "$ERASE_CAPTION" \; wait-text 1029 "$WRITE_CAPTION" 30000 \
      \; post $WM_SYSCOMMAND $SC_CLOSE 0 \; expect-box "$CLOSE_QUESTION" 5000 \; answer-box $IDNO || return 1
  expect_done_box || return 1
  expect_flash cu-a "$data" && expect_info cu-a mode dfu || return 1
  # Nothing under way: the window closes without a question.
  stop_loader
}

_dfu_close_answered_yes() {  # _dfu_close_answered_yes CAPTION: closed with Yes while CAPTION shows
  dfu_sim_start cu-a "$CLOSE_TIMING --reenumerate-ms 200" && dfu_register cu-a || return 1
  local file; file=$(dfu_file R7M_v124.dfu "0:$FLASH:$(dfu_data image 65536)") || return 1
  dfu_offer_update "$file" && drv click 1024 \; wait-text 1029 "$1" 30000 \; sleep 500 \
      \; close \; expect-box "$CLOSE_QUESTION" 5000 || return 1
  shot question
  drv answer-box $IDYES || return 1
  local rc=0
  wait "$LOADER_PID" || rc=$?
  LOADER_PID=
  [ "$rc" = 0 ] || { echo "  loader exit code $rc" >&2; return 1; }
  expect_info cu-a leaves 0 && expect_info cu-a mode dfu || return 1
  # The pass really was cut short: its percent never reached the end.
  ! dfu_client --path "$(dfu_path cu-a)" expect "$FLASH" "$E2E_STATE/image.bin" >/dev/null 2>&1 ||
    { echo "  the whole image was written before the answer: the scenario timed nothing" >&2; return 1; }
}

scenario_dfu_close_answered_yes_during_the_erase() { _dfu_close_answered_yes "$ERASE_CAPTION"; }

scenario_dfu_close_during_the_write() { _dfu_close_answered_yes "$WRITE_CAPTION"; }

# Windows asks before a shutdown, a log-off or an update's restart: refused during the write,
# which then finishes; allowed once nothing is under way.
scenario_dfu_shutdown_refused_during_the_write() {
  dfu_sim_start cu-a "${SLOW[*]} --reenumerate-ms 200" && dfu_register cu-a || return 1
  local data file answer
  data=$(dfu_data image 65536) && file=$(dfu_file R7M_v124.dfu "0:$FLASH:$data") || return 1
  dfu_offer_update "$file" && drv click 1024 \; wait-text 1029 "$WRITE_CAPTION" 30000 || return 1
  answer=$(drv send $WM_QUERYENDSESSION 0 0) || return 1
  [ "$answer" = 0 ] || { echo "  WM_QUERYENDSESSION during the write answered $answer" >&2; return 1; }
  drv expect-text 1029 "$WRITE_CAPTION" \; expect-no-box 100 || return 1
  expect_done_box || return 1
  expect_flash cu-a "$data" || return 1
  answer=$(drv send $WM_QUERYENDSESSION 0 0) || return 1
  [ "$answer" = 1 ] || { echo "  WM_QUERYENDSESSION after the update answered $answer" >&2; return 1; }
  stop_loader
}

# A file whose image for setting 0 holds nothing to write (all 0xFF, or no bytes at all)
# would erase nothing and write nothing, and then be reported as a success: it is refused
# before anything is launched, as a file without data for that target.
scenario_dfu_file_with_nothing_to_write_is_refused() {
  dfu_sim_start cu-a "" && dfu_register cu-a || return 1
  local blank=$E2E_STATE/blank.bin empty=$E2E_STATE/empty.bin kind file base=$CURRENT_SCENARIO
  head -c 4096 /dev/zero | tr '\0' '\377' >"$blank" && : >"$empty" || return 1
  for kind in blank empty; do
    file=$(dfu_file "R7M_v124_$kind.dfu" "1:0x20FF0000:$(dfu_data option 64)" "0:$FLASH:$E2E_STATE/$kind.bin") ||
      return 1
    CURRENT_SCENARIO=$base-$kind  # each file's screenshots under its own name
    dfu_offer_update "$file" && drv click 1024 || return 1
    expect_target_error_and_nothing_written || return 1
    # The end of the program sent the boot loader out of DFU mode: the technician brings it back.
    dfu_client --path "$(dfu_path cu-a)" plug >/dev/null || return 1
  done
}

# The Restart Manager (an installer that needs the program's files) ends the session for the
# program alone: WM_ENDSESSION with ENDSESSION_CLOSEAPP. The program closes itself; the pass
# it stopped leaves the boot loader in DFU mode, as after the close answered Yes.
WM_ENDSESSION=0x0016 ENDSESSION_CLOSEAPP=0x00000001

_dfu_session_end_during_the_write() {  # _dfu_session_end_during_the_write LPARAM
  dfu_sim_start cu-a "$CLOSE_TIMING --reenumerate-ms 200" && dfu_register cu-a || return 1
  local file; file=$(dfu_file R7M_v124.dfu "0:$FLASH:$(dfu_data image 65536)") || return 1
  dfu_offer_update "$file" && drv click 1024 \; wait-text 1029 "$WRITE_CAPTION" 30000 \; sleep 500 || return 1
  drv send $WM_ENDSESSION 1 "$1" >/dev/null
}

# The pass was cut short and the boot loader never told to leave DFU mode.
expect_write_cut_short_in_dfu_mode() {
  sleep 1
  expect_info cu-a leaves 0 && expect_info cu-a mode dfu || return 1
  ! dfu_client --path "$(dfu_path cu-a)" expect "$FLASH" "$E2E_STATE/image.bin" >/dev/null 2>&1 ||
    { echo "  the whole image was written before the session ended: the scenario timed nothing" >&2; return 1; }
}

scenario_dfu_restart_manager_closes_the_program_during_the_write() {
  _dfu_session_end_during_the_write $ENDSESSION_CLOSEAPP || return 1
  drv wait-gone 10000 || return 1
  local rc=0
  wait "$LOADER_PID" || rc=$?
  LOADER_PID=
  [ "$rc" = 0 ] || { echo "  loader exit code $rc" >&2; return 1; }
  expect_write_cut_short_in_dfu_mode
}

# A session that ends for every program: Windows ends the process after the message. Should
# the window still be closed afterwards, its close sends nothing on account of the cut pass.
scenario_dfu_session_end_then_close_leaves_the_device_in_dfu_mode() {
  _dfu_session_end_during_the_write 0 || return 1
  drv expect-no-box 500 \; wait-window 1000 || return 1
  shot after-session-end
  stop_loader && expect_write_cut_short_in_dfu_mode
}

# A firmware file gone between its choice and the press (a USB stick pulled out): the press
# tells that the file cannot be opened, and nothing is sent to the instrument. The control
# unit's press shows the boxes of a .dfu file that cannot be opened, before any discovery.
scenario_dfu_file_gone_before_the_press_is_told() {
  dfu_sim_start cu-a "" && dfu_register cu-a || return 1
  local file; file=$(dfu_file R7M_v124.dfu "0:$FLASH:$(dfu_data image 4096)") || return 1
  dfu_offer_update "$file" && rm "$WINEPREFIX/drive_c/fw/R7M_v124.dfu" || return 1
  drv click 1024 \; expect-box $'Target: 00\nError Code: Unknown error 0x12346001. \n' || return 1
  shot report
  drv answer-box $IDOK \; expect-box "$NO_TARGET_DATA" \; answer-box $IDOK \; expect-no-box 500 \
      \; expect-text 1025 "" \; expect-enabled 1024 1 \; expect-enabled 1027 1 || return 1
  expect_info cu-a requests 0 || return 1
  stop_loader && expect_info cu-a leaves 0
}

