# Many update cycles in one run of the program, as a technician's day at the bench: read the
# instrument, choose a .dfu and a .tft (new data every cycle), update the control unit over
# DFU, switch the instrument on normally, update the display, start a new cycle. Every few
# cycles one fault is injected, in turn: a write error and an unplug during the control-unit
# pass, a silent block and a refused pass-through during the display upload. Each cycle is
# checked: the flash and the received file equal the files, each fault's box is seen and
# answered. The simulators run at fast timing.
#
# The test run holds a short soak (scenario_soak_three_update_cycles); tests/e2e/soak/bench.sh
# runs the long one and prints what the program holds after cycle 1 and at the end.
#
# Uses the helpers of tests/e2e/dfu/scenarios.sh and tests/e2e/display/scenarios.sh.

SOAK_FAULTS=(write-error unplug silent-block passthrough-refused)
SOAK_FAULT_EVERY=${SOAK_FAULT_EVERY:-3}
SOAK_DFU_PORT=
SOAK_BOOT_LOADER=

# The fault of cycle N ("" for a clean cycle): every SOAK_FAULT_EVERY-th cycle, in turn.
soak_fault_of() {
  (( $1 % SOAK_FAULT_EVERY == 0 )) || return 0
  echo "${SOAK_FAULTS[$(( ($1 / SOAK_FAULT_EVERY - 1) % ${#SOAK_FAULTS[@]} ))]}"
}

# The boot loader for one cycle, always on the same port: the program was told it at start.
soak_dfu_sim() {  # soak_dfu_sim "DFU-SIM OPTIONS"
  dfu_sim_stop
  if [ -z "$SOAK_DFU_PORT" ]; then
    dfu_sim_start cu-a "$1" || return 1
    SOAK_DFU_PORT=${FWL_DFU_SIM##*:}
    return 0
  fi
  local port_file=$E2E_STATE/dfu-sim.port i
  rm -f "$port_file"
  # shellcheck disable=SC2086
  "$DFU_SIM" --port "$SOAK_DFU_PORT" --port-file "$port_file" --lifetime 3600 --device "$SOAK_BOOT_LOADER" $1 \
    >"$E2E_STATE/dfu-sim.out" 2>&1 &
  DFU_SIM_PID=$!
  for i in $(seq 100); do
    [ -s "$port_file" ] && return 0
    sleep 0.05
  done
  echo "  dfu-sim did not start again on port $SOAK_DFU_PORT: $(cat "$E2E_STATE/dfu-sim.out")" >&2
  return 1
}

# The instrument as the technician switches it on: with "S" held its boot loader is listed;
# normally it is not. Windows tells the window of each change (Wine does not: the test does).
soak_switch_on() {  # soak_switch_on dfu|normal
  if [ "$1" = dfu ]; then dfu_register cu-a; else dfu_register; fi || return 1
  post_device_change
}

soak_expect_dfu_report() {  # soak_expect_dfu_report "ERROR CODE LINE": the status report, answered
  local text; text=$(drv box-text 30000) || return 1
  [[ $text == "Target: 00\\nError Code: $1\\n"* ]] || { echo "  unexpected box: $text" >&2; return 1; }
  drv answer-box "$IDOK"
}

# One whole cycle from the panel's first instruction back to it.
soak_cycle() {  # soak_cycle N
  local n=$1 fault data file knobs=pace=0 dfu_options=""
  fault=$(soak_fault_of "$n")
  case $fault in
    write-error) dfu_options="--write-error 3:3" ;;
    unplug) dfu_options="--unplug dnload:12" ;;
    silent-block) knobs+=",silent-block=2" ;;
    passthrough-refused) knobs+=",passthrough-wrong=always" ;;
  esac
  echo "  cycle $n${fault:+: $fault} ($(date +%T))"
  soak_dfu_sim "$dfu_options" && soak_switch_on normal && display_attach 7 "$knobs" || return 1
  data=$(dfu_data "image-$n" 65536) && file=$(dfu_file R7M_v124.dfu "0:$FLASH:$data") && display_make_tft 65536 || return 1
  echo "    $(date +%T) read"
  read_instrument || return 1
  drv click 1020 \; file-dialog choose "$file" \; expect-no-box 500 \; click 1023 \; file-dialog choose "$DISPLAY_TFT" \
      \; expect-no-box 500 \; wait-enabled 1021 1 \; click 1021 \; wait-enabled 1024 1 || return 1

  echo "    $(date +%T) control unit"
  soak_switch_on dfu && drv click 1024 || return 1
  case $fault in
    write-error)
      soak_expect_dfu_report "DFU error" && drv expect-enabled 1027 1 \; click 1027 \
          \; wait-text 1028 "$INSTR_CONNECT" 5000 || return 1
      local i
      for i in $(seq 50); do [ "$(dfu_info cu-a leaves)" = 1 ] && break; sleep 0.1; done
      expect_info cu-a leaves 1
      return ;;
    unplug)
      local i text k seen=""
      for i in $(seq 100); do [ "$(dfu_info cu-a mode)" = unplugged ] && break; sleep 0.1; done
      soak_switch_on normal || return 1
      for k in 1 2; do
        text=$(drv box-text 20000) || return 1
        case $text in
          "$NO_DFU_DEVICE") seen+=d ;;
          'Target: 00\nError Code: Unexpected error\n'*) seen+=r ;;
          *) echo "  unexpected box: $text" >&2; return 1 ;;
        esac
        drv answer-box "$IDOK" || return 1
      done
      [[ $seen == dr || $seen == rd ]] || { echo "  boxes seen: $seen" >&2; return 1; }
      drv expect-enabled 1027 1 \; click 1027 \; wait-text 1028 "$INSTR_CONNECT" 5000
      return ;;
  esac
  drv expect-box "$CU_DONE" 60000 \; answer-box "$IDOK" || return 1
  expect_flash cu-a "$data" || return 1

  echo "    $(date +%T) display"
  soak_switch_on normal && drv wait-enabled 1026 1 \; click 1026 || return 1
  case $fault in
    silent-block) drv expect-box "$DISPLAY_TOO_SLOW" 40000 \; answer-box "$DISPLAY_IDOK" || return 1 ;;
    passthrough-refused) drv expect-box "$DISPLAY_FAILED" 60000 \; answer-box "$DISPLAY_IDNO" || return 1 ;;
    *) drv expect-box "$DISPLAY_DONE" 120000 \; answer-box "$DISPLAY_IDOK" && display_expect_received || return 1 ;;
  esac
  echo "    $(date +%T) new cycle"
  drv wait-enabled 1027 1 \; click 1027 \; wait-text 1028 "$INSTR_CONNECT" 5000
}

# The instrument's log of the cycle (received bytes, understood commands with their times),
# kept beside the state as cycle-N.rx and cycle-N.events, since the next cycle starts anew.
soak_keep_logs() {
  cp "$E2E_STATE/com5.rx" "$E2E_STATE/cycle-$1.rx" 2>/dev/null
  cp "$E2E_STATE/com5.events" "$E2E_STATE/cycle-$1.events" 2>/dev/null
  return 0
}

# What the program holds now, on one line: as Windows would count it (handles, GDI and USER
# objects, its windows, working set: drv process-stats) and as Linux sees the Wine process
# (open files, threads, resident memory), since Wine answers 0 for some Windows counts.
soak_stats() {
  local windows_side pid
  windows_side=$(drv process-stats) || return 1
  pid=$(loader_unix_pid) || { echo "  no loader process" >&2; return 1; }
  echo "$windows_side fds=$(find "/proc/$pid/fd" -mindepth 1 | wc -l)" \
    "threads=$(awk '/^Threads:/ { print $2 }' "/proc/$pid/status")" \
    "rss_kib=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")"
}

# The soak itself: soak_run CYCLES. Prints the program's holdings after cycle 1 and at the
# end, and the time of each cycle.
soak_run() {
  local cycles=$1 n start took first="" last times=()
  dfu_stage_loader || return 1
  SOAK_DFU_PORT= SOAK_BOOT_LOADER=$(dfu_path cu-a)
  soak_dfu_sim "" && start_loader || return 1
  for ((n = 1; n <= cycles; n++)); do
    start=$(date +%s%N)
    if ! soak_cycle "$n"; then
      echo "  cycle $n failed; the panel says: $(drv text 1028 2>&1)" >&2
      soak_keep_logs "$n"
      return 1
    fi
    soak_keep_logs "$n"
    took=$(( ($(date +%s%N) - start) / 1000000 ))
    times+=("$took")
    echo "  cycle $n took $took ms"
    [ "$n" = 1 ] && { first=$(soak_stats) || return 1; echo "figure: after cycle 1: $first"; }
  done
  last=$(soak_stats) || return 1
  echo "figure: after cycle $cycles: $last"
  printf '%s\n' "${times[@]}" | awk '{ s += $1; if (NR == 1 || $1 < lo) lo = $1; if ($1 > hi) hi = $1 }
    END { printf "figure: ms per cycle: mean %d, least %d, most %d over %d cycles\n", s / NR, lo, hi, NR }'
  stop_loader
}

scenario_soak_three_update_cycles() {
  soak_run 3
}
