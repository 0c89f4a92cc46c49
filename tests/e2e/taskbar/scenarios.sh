# The program's taskbar button: the update's progress on it, read from the test taskbar list
# that the scenario registers in the shell's place (Wine's own shows nothing), and its
# flashes, read from Wine's relay trace of FlashWindowEx. The driver tells the program that
# its button is there, as the shell does (Wine's shell does not). Uses the helpers of
# tests/e2e/dfu and tests/e2e/display.

TASKBAR_CLASS='Software\Classes\CLSID\{56FDF344-FD6D-11D0-958A-006097C9A090}\InprocServer32'

# The next start_loader finds the test taskbar list, which logs into $TASKBAR_LOG, and
# traces the program's FlashWindowEx calls into $FLASH_TRACE.
taskbar_next_start() {
  TASKBAR_LOG=$E2E_STATE/$CURRENT_SCENARIO-taskbar.log
  FLASH_TRACE=$E2E_STATE/$CURRENT_SCENARIO-flash.trace
  rm -f "$TASKBAR_LOG" "$FLASH_TRACE"
  local dll=$E2E_BUILD/tests/e2e/taskbar/taskbar_list_double.dll
  dll="Z:${dll//\//\\}"
  drv set-registry-text HKLM "$TASKBAR_CLASS" "" "$dll" \; set-registry-text HKLM "$TASKBAR_CLASS" ThreadingModel Apartment \
      \; set-registry-text HKCU 'Software\Wine\Debug' RelayInclude FlashWindowEx || return 1
  export FWL_TASKBAR_LOG="Z:${TASKBAR_LOG//\//\\}" E2E_LOADER_WINEDEBUG=+relay E2E_LOADER_LOG=$FLASH_TRACE
}

# The driver tells the program that its button is there, as the shell does; the program makes its
# taskbar list when its thread gets to the message: within SECONDS.
taskbar_button_made() {
  drv taskbar-button-created || return 1
  local deadline=$(( $(date +%s%3N) + $1 * 1000 ))
  until grep -q ' HrInit$' "$TASKBAR_LOG" 2>/dev/null; do
    [ "$(date +%s%3N)" -ge "$deadline" ] && { echo "  the program made no taskbar list ($TASKBAR_LOG)" >&2; return 1; }
    sleep 0.1
  done
}

# The button as the test taskbar list kept it after each call the program made on it, a line
# each ("normal 35/100"); taskbar_state: the last, "none" before any.
taskbar_states() { sed -n 's/^[0-9]* [A-Za-z]* [0-9a-f]* .* -> button //p' "$TASKBAR_LOG" 2>/dev/null; }
taskbar_state() { local last; last=$(taskbar_states | tail -1); echo "${last:-none 0/0}"; }

# taskbar_expect PATTERN SECONDS: the button comes to a state that matches the pattern.
taskbar_expect() {
  local deadline=$(( $(date +%s%3N) + $2 * 1000 )) state
  while :; do
    state=$(taskbar_state)
    # shellcheck disable=SC2053
    [[ $state == $1 ]] && return 0
    [ "$(date +%s%3N)" -ge "$deadline" ] && { echo "  the taskbar button shows \"$state\", not \"$1\" ($TASKBAR_LOG)" >&2; return 1; }
    sleep 0.1
  done
}

# Every call the program made was one the shell takes: no refusal, no method it has no use for.
taskbar_no_refusal() {
  ! grep -E '^[0-9]+ (REFUSED|UNEXPECTED) ' "$TASKBAR_LOG" >&2 || { echo "  ($TASKBAR_LOG)" >&2; return 1; }
}

flash_count() { grep -c 'Call user32\.FlashWindowEx(' "$FLASH_TRACE" 2>/dev/null; }

# While a display upload runs, until a box comes: the button's share is never above the
# window's bar. The program sets both in one step of its thread, and the driver reads the bar
# between two such steps: a sample counts where the button did not change while the bar was read.
taskbar_never_above_the_bar() {
  local samples=0 lines state bar
  while [ "$samples" -lt 600 ] && [ "$(drv has-box)" = 0 ]; do
    lines=$(wc -l <"$TASKBAR_LOG") state=$(taskbar_state)
    bar=$(display_progress) || return 1
    if [ "$(wc -l <"$TASKBAR_LOG")" = "$lines" ] && [[ $state == normal\ * ]]; then
      state=${state#normal }
      [ "${state%/*}" -le "$bar" ] || { echo "  the button shows ${state%/*} %, above the bar's $bar %" >&2; return 1; }
    fi
    samples=$((samples + 1))
    sleep 0.2
  done
}

# The normal progress the button showed rose, a step at a time, never back, to LEAST % at
# least; the bar emptied as the upload was wound up may end it.
taskbar_rose_to() {
  taskbar_states | awk -v least="$1" '
    $1 == "normal" { split($2, v, "/"); shares[++n] = v[1] + 0 }
    END { if (n > 1 && shares[n] == 0) n--
          for (k = 1; k <= n; k++) {
            if (k > 1 && shares[k] < shares[k - 1]) { print "  the button went back from " shares[k - 1] " to " shares[k]; bad = 1 }
            if (k > 1 && shares[k] > shares[k - 1]) rises++ }
          if (rises < 3 || shares[n] < least) { print "  the button rose " rises + 0 " times, to " shares[n] + 0 " %"; bad = 1 }
          exit bad }' >&2
}

# A display upload with the window minimised: nothing on the button before the press;
# paused while the reconnect question stands (no instrument answers the press); normal,
# rising with the bar, once the instrument is on; red when the controller falls silent and
# the time-out box stands; nothing once it is answered.
scenario_taskbar_display_upload_minimised() {
  taskbar_next_start || return 1
  display_attach 5 && display_make_tft 40960 && display_offer || return 1
  taskbar_button_made 5 || return 1
  [ "$(taskbar_state)" = "none 0/0" ] || { echo "  the button shows $(taskbar_state) before any update" >&2; return 1; }
  attach_instruments && drv minimize \; click 1026 \; expect-box "$DISPLAY_NO_LINK" 15000 || return 1
  taskbar_expect 'paused 0/100' 2 || return 1
  display_attach 5 "pace=1,silent-block=6" && drv answer-box $DISPLAY_IDYES || return 1
  taskbar_never_above_the_bar && drv expect-box "$DISPLAY_TOO_SLOW" 40000 && taskbar_rose_to 40 || return 1
  taskbar_expect 'error 100/100' 2 || return 1
  drv answer-box $DISPLAY_IDOK \; wait-enabled 1027 1 || return 1
  taskbar_expect 'none 0/0' 2 && taskbar_no_refusal || return 1
  drv restore || return 1
  stop_loader && grep -q 'Release: the taskbar list is let go' "$TASKBAR_LOG" ||
    { echo "  the program did not let the taskbar list go" >&2; return 1; }
}

# A control-unit pass whose write fails, then one that succeeds: normal progress through the
# erase and the write, red while the failure's report stands, nothing after it; full while
# the success box stands, nothing after it.
scenario_taskbar_control_unit_failure_then_success() {
  taskbar_next_start || return 1
  dfu_sim_start cu-a "${SLOW[*]} --write-error 5:3 --reenumerate-ms 200" && dfu_register cu-a || return 1
  local data file
  data=$(dfu_data image 65536) && file=$(dfu_file R7M_v124.dfu "0:$FLASH:$data") || return 1
  dfu_offer_update "$file" && taskbar_button_made 5 || return 1
  drv click 1024 \; wait-text 1029 "$ERASE_CAPTION" 10000 || return 1
  taskbar_expect 'normal */100' 2 || return 1
  drv box-text 30000 >/dev/null && taskbar_expect 'error 100/100' 2 || return 1
  shot failed-write
  drv answer-box $IDOK \; click 1027 \; wait-text 1028 "$INSTR_CONNECT" 5000 || return 1
  taskbar_expect 'none 0/0' 2 || return 1
  dfu_client --path "$(dfu_path cu-a)" plug || return 1
  drv click 1011 \; wait-text 1028 "$INSTR_CHOOSE_FILES" 20000 \; expect-no-box 500 \; click 1021 \; wait-enabled 1024 1 \
      \; click 1024 \; wait-text 1029 "$WRITE_CAPTION" 30000 || return 1
  taskbar_expect 'normal */100' 2 || return 1
  drv expect-box "$CU_DONE" 30000 && taskbar_expect 'normal 100/100' 2 || return 1
  drv answer-box $IDOK && taskbar_expect 'none 0/0' 2 && taskbar_no_refusal || return 1
  expect_flash cu-a "$data" || return 1
  stop_loader
}

# A success box that comes while another program's window is in front flashes the button;
# the same box with the program's window in front does not.
scenario_taskbar_flashes_only_behind_another_window() {
  taskbar_next_start || return 1
  display_attach 5 "pace=1" && display_make_tft 4096 && display_offer || return 1
  taskbar_button_made 5 && drv other-window-in-front || return 1
  local before; before=$(flash_count)
  drv click 1026 \; expect-box "$DISPLAY_DONE" 60000 || return 1
  [ "$(flash_count)" -gt "$before" ] || { echo "  no flash for the box behind another window ($FLASH_TRACE)" >&2; return 1; }
  drv loader-in-front \; answer-box $DISPLAY_IDOK \; wait-enabled 1027 1 || return 1
  display_make_tft 4096 V1.4A && display_attach 5 "pace=1" || return 1
  drv click 1027 \; wait-text 1028 "$INSTR_CONNECT" 5000 \; click 1011 \; wait-text 1028 "$INSTR_CHOOSE_FILES" 20000 \
      \; click 1023 \; file-dialog choose "$DISPLAY_TFT" \; expect-no-box 500 \; wait-enabled 1021 1 \; click 1021 \
      \; wait-enabled 1026 1 || return 1
  before=$(flash_count)
  drv loader-in-front \; click 1026 \; expect-box "$DISPLAY_DONE" 60000 || return 1
  [ "$(flash_count)" = "$before" ] || { echo "  the box flashed the button with the window in front ($FLASH_TRACE)" >&2; return 1; }
  drv answer-box $DISPLAY_IDOK && taskbar_no_refusal || return 1
  stop_loader
}
