# The PC and its screen stay awake while an update is under way: the program's calls that
# hold the system and the display and let them go, seen in Wine's relay trace of those calls
# alone (Wine has no `powercfg /requests`). Uses the helpers of tests/e2e/dfu and
# tests/e2e/display.

POWER_CALLS='PowerCreateRequest;PowerSetRequest;PowerClearRequest;SetThreadExecutionState'

# The next start_loader traces the power calls into $POWER_TRACE.
power_trace_next_start() {
  POWER_TRACE=$E2E_STATE/$CURRENT_SCENARIO-power.trace
  rm -f "$POWER_TRACE"
  wine64_run reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ /d "$POWER_CALLS" /f >/dev/null 2>&1 || return 1
  export E2E_LOADER_WINEDEBUG=+relay E2E_LOADER_LOG=$POWER_TRACE
}

power_calls() { grep -E "(Call|Ret) +[A-Za-z0-9]+\.(${POWER_CALLS//;/|})\(" "$POWER_TRACE"; }
# Whether the program holds the system and the display awake now, by its last call that
# holds or lets go: a power request set for the system and then for the display (the display
# last), or the thread's execution state with ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED (the
# older form, which the program falls back on where Windows gives no power request: Wine's
# PowerCreateRequest always fails); "never" before any such call. A hold of the system alone
# is none of these: on a PC with modern standby the screen going off begins standby.
power_state() {
  local last
  last=$(power_calls | grep -E '^[0-9a-f]+:Call .*(PowerSetRequest|PowerClearRequest|SetThreadExecutionState)\(' | tail -1)
  case $last in
    "") echo never ;;
    *"PowerSetRequest("*",00000000)"*|*"SetThreadExecutionState(80000003)"*) echo held ;;
    *"PowerClearRequest("*",00000001)"*|*"SetThreadExecutionState(80000000)"*) echo free ;;
    *) echo "unknown: $last" ;;
  esac
}

# power_expect STATE SECONDS: the program comes to STATE within the time, counted in
# milliseconds from the call (it looks at the update twice a second: 2 s are four of its looks;
# whole seconds from `date +%s` once left as little as one).
power_expect() {
  local deadline=$(( $(date +%s%3N) + $2 * 1000 )) state
  while :; do
    state=$(power_state)
    [ "$state" = "$1" ] && break
    [ "$(date +%s%3N)" -ge "$deadline" ] && { echo "  the PC is $state, not $1 (trace: $POWER_TRACE)" >&2; return 1; }
    sleep 0.2
  done
}

# A control-unit pass holds the system and the display from the press to its end: let go
# after a write that failed, held again for the second update and let go after its success.
scenario_power_held_through_control_unit_passes() {
  power_trace_next_start || return 1
  dfu_sim_start cu-a "${SLOW[*]} --write-error 5:3 --reenumerate-ms 200" && dfu_register cu-a || return 1
  local data file
  data=$(dfu_data image 65536) && file=$(dfu_file R7M_v124.dfu "0:$FLASH:$data") || return 1
  dfu_offer_update "$file" && power_expect never 0 || return 1
  drv click 1024 \; wait-text 1029 "$ERASE_CAPTION" 10000 || return 1
  power_expect held 2 || return 1
  drv expect-box $'Target: 00\nError Code: DFU error\nOperation: UPGRADE\nTransferSize: 2048\nDFU State: STATE_DFU_ERROR\nDFU Status: STATUS_errWRITE\nRequest: Get Status Request. \nCurrentNBlock: 0x0005\nCurrentLength: 0x0800\nPercent: 4%\n' 30000 || return 1
  # The failed write's report: the pass has ended, the PC is free while it is read.
  power_expect free 2 || return 1
  shot failed-write-free
  drv answer-box $IDOK \; click 1027 \; wait-text 1028 "$INSTR_CONNECT" 5000 || return 1
  dfu_client --path "$(dfu_path cu-a)" plug || return 1
  drv click 1011 \; wait-text 1028 "$INSTR_CHOOSE_FILES" 20000 \; expect-no-box 500 \; click 1021 \; wait-enabled 1024 1 \
      \; click 1024 \; wait-text 1029 "$WRITE_CAPTION" 30000 || return 1
  power_expect held 2 || return 1
  expect_done_box && power_expect free 2 || return 1
  expect_flash cu-a "$data" || return 1
  stop_loader
}

# A display upload holds the system and the display from the press to its end: let go after
# its success, held again for the next cycle's upload and let go when that one fails (the
# controller falls silent).
scenario_power_held_through_display_uploads() {
  power_trace_next_start || return 1
  display_attach 5 pace=1 && display_make_tft 16384 && display_offer && power_expect never 0 || return 1
  drv click 1026 \; wait-text 1029 "$DISPLAY_WRITING" 30000 || return 1
  power_expect held 2 || return 1
  display_expect_success && display_expect_received && power_expect free 2 || return 1
  display_make_tft 40960 V1.4A && display_attach 5 silent-block=3 || return 1
  drv click 1027 \; wait-text 1028 "$INSTR_CONNECT" 5000 \; click 1011 \; wait-text 1028 "$INSTR_CHOOSE_FILES" 20000 \
      \; click 1023 \; file-dialog choose "$DISPLAY_TFT" \; expect-no-box 500 \; wait-enabled 1021 1 \; click 1021 \
      \; wait-enabled 1026 1 \; click 1026 \; wait-text 1029 "$DISPLAY_WRITING" 30000 || return 1
  power_expect held 2 || return 1
  drv expect-box "$DISPLAY_TOO_SLOW" 40000 || return 1
  power_expect free 2 || return 1
  shot failed-upload-free
  drv answer-box $DISPLAY_IDOK \; wait-enabled 1027 1 || return 1
  stop_loader
}
