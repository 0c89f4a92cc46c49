# The link trace of a run with "/l": the diagnostic output window shows the display upload's
# traffic, holds the upload while paused, and may be closed without harm to the upload. The
# line runs in real time, so that a pause is taken in the middle of an upload.
# Uses the display helpers of tests/e2e/display/scenarios.sh.

TRACE_TITLE="Out of FirmwareLoader.exe"

# A .tft for the series whose 4096-byte blocks begin "block 0001|", "block 0002|"... so that
# each block's trace line tells which block it is. Made before the instrument is attached:
# the port list lives in Wine's registry only while its server runs.
trace_make_tft() {  # trace_make_tft SERIES SIZE [VERSION]
  DISPLAY_SERIES=$1
  display_make_tft "$2" "${3:-}" || return 1
  local blocks=$(( ($2 + 4095) / 4096 )) filler i
  filler=$(printf '%4085s' '')
  filler=${filler// /x}
  for ((i = 1; i <= blocks; i++)); do
    printf 'block %04d|%s' "$i" "$filler"
  done | head -c "$2" >"$DISPLAY_TFT_HOST"
}

# The trace lines of one upload of an 8192-byte patterned file to a 5xxx or 8xxx instrument,
# as the driver prints the log (line ends as \r and \n, Windows-1251 shown as UTF-8).
trace_expected_upload() {
  local ack=$'\x05'
  printf '%s' 'Write  ;SET:FWLCDO\r\n' 'Read   OK\r\r\n' 'Write  connectяяя\r\n' 'Read   comok O\r\n' \
      'Write  whmi-wri 81\r\n' "Read   $ack\\r\\n" 'Write  block 0001|\r\n' "Read   $ack\\r\\n" \
      'Write  block 0002|\r\n' "Read   $ack\\r\\n" 'Write  restяяя\r\n' 'Read   љяяя\r\n'
}

trace_expect_log() {  # trace_expect_log EXPECTED
  local got
  got=$(drv trace-log) || return 1
  [ "$got" = "$1" ] || { printf '  trace log:\n%s\n  expected:\n%s\n' "$got" "$1" >&2; return 1; }
}

# CPU time in milliseconds that the loader's process has used so far (all its threads).
trace_loader_cpu_ms() {
  local pid ticks
  pid=$(loader_unix_pid) || { echo "  no loader process" >&2; return 1; }
  ticks=$(awk '{ print $14 + $15 }' "/proc/$pid/stat") || return 1
  echo $(( ticks * 1000 / $(getconf CLK_TCK) ))
}

trace_event_count() { wc -l <"$DISPLAY_EVENTS"; }

# Two uploads in one run, each traced in full in the same window, which opens with the first
# command of the first upload (reading the instrument is not traced).
scenario_trace_shows_every_upload_of_the_run() {
  trace_make_tft 5 8192 && display_attach 5 pace=1 && display_offer /l || return 1
  drv expect-no-trace || return 1
  drv click 1026 \; wait-trace 'Write  ;SET:FWLCDO' 10000 \; expect-trace-title "$TRACE_TITLE" || return 1
  display_expect_success && display_expect_received || return 1
  local one; one=$(trace_expected_upload)
  trace_expect_log "$one" || return 1
  shot trace-window
  # The next cycle, the instrument switched on anew, a newer file: the second upload is
  # traced in the same window.
  trace_make_tft 5 8192 V1.4A && display_attach 5 pace=1 || return 1
  drv click 1027 \; wait-text 1028 "$INSTR_CONNECT" 5000 \; click 1011 \; wait-text 1028 "$INSTR_CHOOSE_FILES" 20000 \
      \; click 1023 \; file-dialog choose "$DISPLAY_TFT" \; expect-no-box 500 \; wait-enabled 1021 1 \; click 1021 \
      \; wait-enabled 1026 1 \; click 1026 || return 1
  display_expect_success && display_expect_received || return 1
  trace_expect_log "$one$one" || return 1
  shot second-upload
  stop_loader
}

# "&Stop" holds the upload: the instrument receives nothing more and the process uses next to
# no CPU; "&Start" lets it finish. The hold stays within the upload's own reply watch (the
# link's 5000 ms and its grace), which ends an upload held for longer.
scenario_trace_pause_holds_the_upload_and_resume_finishes_it() {
  trace_make_tft 5 61440 && display_attach 5 pace=1 && display_offer /l || return 1
  drv click 1026 \; wait-trace 'Write  block 0003|' 30000 \; trace-menu \; sleep 300 || return 1
  local events cpu_before cpu_after
  events=$(trace_event_count) && cpu_before=$(trace_loader_cpu_ms) || return 1
  sleep 2
  cpu_after=$(trace_loader_cpu_ms) || return 1
  echo "  figure: loader CPU time while the trace is paused: $((cpu_after - cpu_before)) ms in 2000 ms"
  [ "$(trace_event_count)" = "$events" ] || { echo "  the instrument received more while paused" >&2; return 1; }
  drv trace-menu \; expect-no-box 0 || return 1
  display_expect_success && display_expect_received || return 1
  drv wait-trace 'Write  block 0015|' 1000 \; wait-trace 'Write  restяяя' 1000 || return 1
  stop_loader
}

# Closing the window, even while it holds the upload, ends only the trace: the upload goes
# on to its end, and the window does not come back for the rest of the run.
scenario_trace_closing_the_window_lets_the_upload_finish() {
  trace_make_tft 5 61440 && display_attach 5 pace=1 && display_offer /l || return 1
  drv click 1026 \; wait-trace 'Write  block 0002|' 30000 \; trace-menu || return 1
  shot paused  # the menu item reads "Start"
  drv trace-close || return 1
  display_expect_success && display_expect_received || return 1
  drv expect-no-trace || return 1
  trace_make_tft 5 4097 V1.4A && display_attach 5 pace=1 || return 1
  drv click 1027 \; wait-text 1028 "$INSTR_CONNECT" 5000 \; click 1011 \; wait-text 1028 "$INSTR_CHOOSE_FILES" 20000 \
      \; click 1023 \; file-dialog choose "$DISPLAY_TFT" \; expect-no-box 500 \; wait-enabled 1021 1 \; click 1021 \
      \; wait-enabled 1026 1 \; click 1026 || return 1
  display_expect_success && display_expect_received || return 1
  drv expect-no-trace || return 1
  stop_loader
}

# A line that the program's own window thread writes (here: a write pass that cannot be read
# back) never waits at a paused trace: the window goes on and its success box comes while
# output is paused; the line is in the log once output runs again. Only the link's threads
# are held by a pause.
scenario_trace_paused_holds_no_line_of_the_window() {
  trace_make_tft 7 8192 && display_attach 7 pace=1 || return 1
  local data file
  dfu_stage_loader && dfu_sim_start cu-a "--attributes 9" && dfu_register cu-a || return 1
  data=$(dfu_data image 8192) && file=$(dfu_file R7M_v124.dfu "0:$FLASH:$data") || return 1
  # A display upload opens the trace window; then output is paused.
  display_offer /l && drv click 1026 \; wait-trace 'Write  ;SET:FWLCDO' 10000 || return 1
  display_expect_success && display_attach 7 pace=1 || return 1
  drv trace-menu || return 1
  drv click 1027 \; wait-text 1028 "$INSTR_CONNECT" 5000 \; click 1011 \; wait-text 1028 "$INSTR_CHOOSE_FILES" 20000 \
      \; click 1020 \; file-dialog choose "$file" \; expect-no-box 500 \; click 1021 \; wait-enabled 1024 1 \
      \; click 1024 \; expect-box "$CU_DONE" 30000 || return 1
  shot done-while-paused
  expect_flash cu-a "$data" || return 1
  drv answer-box $IDOK \; expect-text 1025 "" \; trace-menu \
      \; wait-trace 'DFU: firmware written, not read back: no UPLOAD offered' || return 1
  stop_loader
}
