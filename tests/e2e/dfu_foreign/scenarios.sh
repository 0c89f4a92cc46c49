# Other boards in DFU mode whose driver publishes the same interface class as the boot loader:
# discovery passes them over by the ids of their device descriptors, so the update never
# erases or writes them. Uses the helpers of tests/e2e/dfu/scenarios.sh.

# The same maker's other board (only the product differs; its path lists before the boot
# loader's) and a board of another maker (only the vendor differs).
FOREIGN_BOARD=other-board
FOREIGN_BOARD_IDS=1D5A:0D15
FOREIGN_MAKER=other-maker
FOREIGN_MAKER_IDS=3A7F:7C31

# dfu-sim's options for a device with these ids: _foreign_sim_ids VVVV:PPPP
_foreign_sim_ids() { printf -- '--vid 0x%s --pid 0x%s' "${1%%:*}" "${1#*:}"; }

# Runs a scenario with the foreign boards known to dfu_register. The shard's next scenarios
# share the prefix and list only the boot loader's names, so the foreign boards are taken
# off the list whatever the outcome.
_with_foreign_boards() {
  DFU_NAMES+=("$FOREIGN_BOARD" "$FOREIGN_MAKER")
  dfu_device_ids "$FOREIGN_BOARD" "$FOREIGN_BOARD_IDS" && dfu_device_ids "$FOREIGN_MAKER" "$FOREIGN_MAKER_IDS" || return 1
  local rc=0
  "$@" || rc=$?
  dfu_register || rc=1
  return $rc
}

# A foreign board's flash still holds what it held and no sector was erased: expect_untouched NAME DATA
expect_untouched() {
  dfu_client --path "$(dfu_path "$1")" expect "$FLASH" "$2" >/dev/null || { echo "  $1: its flash was written" >&2; return 1; }
  expect_info "$1" erased "" && expect_info "$1" leaves 0 && expect_info "$1" mode dfu
}

_foreign_board_listed_first() {
  local old data file
  old=$(dfu_data old-firmware 32768) && data=$(dfu_data image 32768) || return 1
  dfu_sim_start "$FOREIGN_BOARD" "$(_foreign_sim_ids "$FOREIGN_BOARD_IDS") --preload 0:$FLASH:$old" cu-a "${SLOW[*]}" &&
    dfu_register "$FOREIGN_BOARD=Other board in DFU mode" cu-a || return 1
  file=$(dfu_file R7M_v124.dfu "0:$FLASH:$data") || return 1
  # The boot loader alone is listed: its numbers in the device box and no box listing two.
  dfu_offer_update "$file" && drv click 1024 || return 1
  expect_update_succeeds foreign-first || return 1
  expect_flash cu-a "$data" || return 1
  expect_untouched "$FOREIGN_BOARD" "$old" || return 1
  stop_loader
}
scenario_dfu_foreign_board_listed_first_is_passed_over() { _with_foreign_boards _foreign_board_listed_first; }

_only_foreign_boards() {
  local old file
  old=$(dfu_data old-firmware 4096) || return 1
  dfu_sim_start "$FOREIGN_BOARD" "$(_foreign_sim_ids "$FOREIGN_BOARD_IDS") --preload 0:$FLASH:$old" \
      "$FOREIGN_MAKER" "$(_foreign_sim_ids "$FOREIGN_MAKER_IDS") --preload 0:$FLASH:$old" &&
    dfu_register "$FOREIGN_BOARD" "$FOREIGN_MAKER" || return 1
  file=$(dfu_file R7M_v124.dfu "0:$FLASH:$(dfu_data image 4096)") || return 1
  dfu_offer_update "$file" && drv click 1024 \; expect-box "$NO_DFU_DEVICE" \; box-centered || return 1
  shot box
  drv answer-box $IDOK \; expect-no-box 500 \; expect-text 1025 "" \; expect-enabled 1024 1 || return 1
  expect_untouched "$FOREIGN_BOARD" "$old" && expect_untouched "$FOREIGN_MAKER" "$old" || return 1
  stop_loader
}
scenario_dfu_foreign_boards_alone_are_no_device() { _with_foreign_boards _only_foreign_boards; }

# A foreign board that WinUSB cannot open, listed before the boot loader: another program's
# driver drives it, or another program holds it open. SetupAPI lists its ids, so it is
# passed over without being opened, and the instrument listed after it is updated. Through
# the STDFU.dll that ships: the test winusb.dll refuses both opens, as WinUSB does.
_foreign_board_that_does_not_open_listed_first() {  # ... other-driver|held
  local old data file holder= probe_log=$E2E_STATE/$CURRENT_SCENARIO-holder-calls.log
  old=$(dfu_data old-firmware 32768) && data=$(dfu_data image 32768) || return 1
  [ "$1" = other-driver ] && dfu_device_service "$FOREIGN_BOARD" OtherBoardDfu
  dfu_sim_start "$FOREIGN_BOARD" "$(_foreign_sim_ids "$FOREIGN_BOARD_IDS") --preload 0:$FLASH:$old" cu-a "${SLOW[*]}" &&
    dfu_register "$FOREIGN_BOARD=Other board in DFU mode" cu-a || return 1
  file=$(dfu_file R7M_v124.dfu "0:$FLASH:$data") && dfu_offer_update "$file" || return 1
  if [ "$1" = held ]; then
    # Another program of the PC holds the board, through WinUSB, for the rest of the scenario.
    rm -f "$probe_log"
    cp "$E2E_BUILD/tests/e2e/winusb/winusb_open_probe.exe" "$E2E_STATE/dfu-bin/" || return 1
    FWL_WINUSB_LOG="Z:${probe_log//\//\\}" wine64_run "$E2E_STATE/dfu-bin/winusb_open_probe.exe" \
      "$(dfu_path "$FOREIGN_BOARD")" 120000 >/dev/null 2>&1 &
    holder=$!
    local tries
    for tries in $(seq 200); do  # a Wine start: the loader's own is given 20 s
      grep -q "^Initialize device=.*#$FOREIGN_BOARD#.* -> ok" "$probe_log" 2>/dev/null && break
      sleep 0.1
    done
    grep -q "^Initialize device=.*#$FOREIGN_BOARD#.* -> ok" "$probe_log" 2>/dev/null ||
      { echo "  the other program could not take the board ($probe_log)" >&2; kill "$holder"; return 1; }
  fi
  local rc=0
  drv click 1024 && expect_update_succeeds "foreign-$1" && expect_flash cu-a "$data" &&
    expect_untouched "$FOREIGN_BOARD" "$old" || rc=1
  local log=${FWL_WINUSB_LOG#Z:}
  log=${log//\\//}
  if grep "Initialize device=.*#$FOREIGN_BOARD#" "$log" >&2; then
    echo "  the program opened the foreign board ($log)" >&2; rc=1
  fi
  [ -n "$holder" ] && { kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null; }
  [ "$rc" = 0 ] && stop_loader
}
_foreign_board_on_another_driver() { _with_foreign_boards _foreign_board_that_does_not_open_listed_first other-driver; }
_foreign_board_held_by_another_program() { _with_foreign_boards _foreign_board_that_does_not_open_listed_first held; }
scenario_dfu_foreign_board_on_another_driver_listed_first_real_stdfu() {
  _through_real_stdfu _foreign_board_on_another_driver
}
scenario_dfu_foreign_board_held_by_another_program_listed_first_real_stdfu() {
  _through_real_stdfu _foreign_board_held_by_another_program
}
