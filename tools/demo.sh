#!/usr/bin/env bash
# The program's main job, here under Wine, against a simulated ORSEL-7xxx instrument: its
# serial port on COM5 (instrument-sim, with the display controller behind it) and its DFU
# boot loader (dfu-sim), which is on the bus only while the instrument is switched on with
# "S" held.
#   bash tools/demo.sh [--win64] [--guide-pictures] [loader arguments...]
# It runs the build that ships, the 32-bit one (build/win32), or with --win64 the 64-bit
# build (build/win64), and says which; on a machine that runs no 32-bit code it says so and
# runs the 64-bit build.
# Without a display: under Xvfb, one whole update cycle as a technician does it (read the
# instrument, choose a newer .dfu and .tft, go to the update, update the control unit over
# DFU, update the display, start a new cycle); every step is printed with its outcome and
# time, every state is saved as a screenshot in build/demo/shots, and a summary line ends it.
# --guide-pictures (headless only) then puts the cycle's screenshots, cut to the program's
# window, into docs/guide as the pictures of the technician's guide (docs/guide/index.html).
# With a display (DISPLAY set): the window for a person to drive, with the same instrument
# behind it; this terminal switches the instrument on in DFU mode or in normal mode.
# Builds what it needs: the program in build/win32 or build/win64 (configured as the test
# command does) and the simulators in build/demo-host (without sanitizers). Logs go to
# build/demo/logs.
set -o pipefail
cd "$(dirname "$0")/.." || exit 1
root=$PWD
jobs=${FWL_JOBS:-2}
state=$root/build/demo
logs=$state/logs
log=$logs/demo.log
host_build=$root/build/demo-host
started=$(date +%s%N)
guide_pictures=0
preset=win32
while [ $# -gt 0 ]; do
  case $1 in
    --guide-pictures) guide_pictures=1 ;;
    --win64) preset=win64 ;;
    *) break ;;
  esac
  shift
done

mkdir -p "$logs"
: >"$log"

fail() {  # fail <what failed> <its log>
  echo "demo: $1 failed (log: $2)" >&2
  [ -s "$2" ] && tail -n 12 "$2" | sed 's/^/  | /' >&2
  exit 1
}

seconds_since() { LC_ALL=C awk -v a="$1" -v b="$(date +%s%N)" 'BEGIN { printf "%.1f", (b - a) / 1e9 }'; }

# Wine first: the helpers find Wine, and tell whether its 32-bit half runs here, from what
# is installed when they are read, so on a fresh machine they must be read afterwards.
echo "demo: installing what is missing (log: build/demo/logs/install-deps.log)"
bash tools/install-deps.sh >"$logs/install-deps.log" 2>&1 || fail "installing the dependencies" "$logs/install-deps.log"
source tools/wine-env.sh
if [ "$preset" = win32 ] && ! why_not=$(machine_runs_32bit_code); then
  echo "demo: the build that ships (32-bit) cannot run here: $why_not; running the 64-bit build"
  preset=win64
fi
win_build=$root/build/$preset
case $preset in
  win32) build_name="the 32-bit build that ships (build/win32)" ;;
  win64) build_name="the 64-bit build (build/win64)" ;;
esac
echo "demo: running $build_name"

# --- what the demo runs -------------------------------------------------------------------

# The program shares its build folder with the test command, configured the same way.
if [ ! -f "$win_build/CMakeCache.txt" ]; then
  echo "demo: configuring the program in build/$preset"
  cmake --preset "$preset" -B "$win_build" -DFWL_WERROR=ON -DFWL_ACCESS_WORD_SCRAMBLED='SdrsL`rsdqVnqc05' \
    >"$logs/$preset-configure.log" 2>&1 || fail "configuring build/$preset" "$logs/$preset-configure.log"
fi
echo "demo: building the program (build/$preset) and the simulators (build/demo-host)"
nice cmake --build "$win_build" -j"$jobs" --target FirmwareLoader ui_driver stdfu_loopback \
  >"$logs/$preset-build.log" 2>&1 || fail "building the program in build/$preset" "$logs/$preset-build.log"
# The simulators come from a build of their own: the test command's host build carries
# sanitizers, and the pty shim must be preloadable into Wine.
if [ ! -f "$host_build/CMakeCache.txt" ]; then
  cmake --preset host -B "$host_build" -DFWL_SANITIZE=OFF -DFWL_TSAN=OFF -DFWL_FUZZ=OFF \
    >"$logs/host-configure.log" 2>&1 || fail "configuring build/demo-host" "$logs/host-configure.log"
fi
nice cmake --build "$host_build" -j"$jobs" --target instrument-sim pty_modem_shim pty_modem_shim32 dfu-sim \
  >"$logs/host-build.log" 2>&1 || fail "building the simulators in build/demo-host" "$logs/host-build.log"

# --- the prefix and the simulated instrument ---------------------------------------------

headless=1
if [ -n "${DISPLAY:-}" ]; then headless=0; export FWL_USE_DISPLAY=1; fi
if [ "$guide_pictures" = 1 ] && [ "$headless" = 0 ]; then
  echo "demo: --guide-pictures takes the pictures headless: run it without DISPLAY" >&2
  exit 2
fi
export E2E_BUILD=$win_build E2E_HOST_BUILD=$host_build E2E_STATE=$state SHOTS=$state/shots
source tests/e2e/lib.sh
source tests/e2e/dfu/scenarios.sh
source tests/e2e/display/scenarios.sh
CURRENT_SCENARIO=demo

# A demo that was cut short may have left its Wine processes behind.
[ -d "$state/wineprefix" ] && WINEPREFIX=$state/wineprefix "${WINESERVER:-/usr/lib/wine/wineserver}" -k 2>/dev/null
[ -f "$state/wineprefix/system.reg" ] || echo "demo: making the Wine prefix build/demo/wineprefix (the first time takes a minute)"
cleanup() {
  [ -n "$LOADER_PID" ] && kill_loader
  dfu_sim_stop
  stop_instrument_sim
  wine_env_stop
}
trap cleanup EXIT
trap 'exit 130' INT TERM
wine_env_start "$state" 2>>"$log" || fail "making the Wine prefix build/demo/wineprefix" "$state/wineboot.log"
# One wineserver for the whole demo: the serial-port list is volatile, and a wineserver that
# starts anew (after a pause with no Wine process) rebuilds it without COM5. The one that
# made a new prefix is let go first.
"${WINESERVER:-/usr/lib/wine/wineserver}" -w
"${WINESERVER:-/usr/lib/wine/wineserver}" -p >/dev/null 2>&1
wine_use_pty_shim "$PTY_SHIM"

# Where no window manager runs, Wine draws the frame and the title bar itself.
x11_key='HKCU\Software\Wine\X11 Driver'
if [ "$headless" = 1 ]; then
  wine64_run reg add "$x11_key" /v Decorated /t REG_SZ /d N /f >>"$log" 2>&1
else
  wine64_run reg delete "$x11_key" /v Decorated /f >>"$log" 2>&1
fi
# The caption buttons are drawn with the Marlett font, which Debian ships in fonts-wine; only
# that one font is put into this prefix, so the other programs here keep their fonts.
caption_font() {
  local fonts=$WINEPREFIX/drive_c/windows/Fonts unpacked=$state/fonts-wine
  [ -f "$fonts/marlett.ttf" ] && return 0
  if [ ! -f "$unpacked/usr/share/wine/fonts/marlett.ttf" ]; then
    rm -rf "$unpacked"; mkdir -p "$unpacked"
    (cd "$unpacked" && apt-get download fonts-wine && dpkg-deb -x fonts-wine_*.deb .) || return 1
  fi
  mkdir -p "$fonts" && cp "$unpacked/usr/share/wine/fonts/marlett.ttf" "$fonts/"
}
[ "$headless" = 1 ] && { caption_font >"$logs/caption-font.log" 2>&1 ||
  echo "demo: the title bar's buttons lack their font (log: $logs/caption-font.log)"; }

dfu_stage_loader || fail "putting the program beside the forwarding STDFU.dll" "$log"
lifetime=600
[ "$headless" = 0 ] && lifetime=86400
dfu_sim_start cu-a "${SLOW[*]} --lifetime $lifetime" 2>>"$log" || fail "starting the simulated DFU boot loader (dfu-sim)" "$state/dfu-sim.out"
display_attach 7 script=cyr,pace=1 2>>"$log" || fail "starting the simulated instrument (instrument-sim)" "$state/instrument-sim.log"
boot_loader=$(dfu_path cu-a)

# The instrument as the technician switches it on: the boot loader is on the bus and listed
# only in DFU mode; Windows then tells the program's window of the change.
instrument_mode() {  # instrument_mode dfu|normal
  if [ "$1" = dfu ]; then
    dfu_client --path "$boot_loader" plug && dfu_register cu-a || return 1
  else
    dfu_register && dfu_client --path "$boot_loader" unplug || return 1
  fi
  [ -z "$LOADER_PID" ] || post_device_change
}
instrument_mode normal >>"$log" 2>&1 || fail "switching the simulated instrument on in normal mode" "$log"

# Firmware newer than the instrument's (control unit 1.23, display V1.2A), named as the
# maker names it.
image=$(dfu_data image 65536) && cu_file=$(dfu_file R7M_v124.dfu "0:$FLASH:$image") && display_make_tft 65536 V1.3A \
  >>"$log" 2>&1 || fail "making the firmware files" "$log"
echo "demo: simulated ORSEL-7xxx on COM5 (log: build/demo/instrument-sim.log), its DFU boot loader off the bus"
echo "demo: firmware for it: $cu_file (64 KiB at $FLASH), $DISPLAY_TFT (64 KiB)"

# --- a person drives -----------------------------------------------------------------------

if [ "$headless" = 0 ]; then
  wine64_run "$LOADER_EXE" "$@" >>"$log" 2>&1 &
  LOADER_PID=$!
  cat <<EOF
demo: the window is open. Read the instrument, choose the two files above, go to the update.
  When the panel says to switch the instrument on with "S" held, type  s  and Enter here:
  the instrument comes up in DFU mode (its boot loader appears). After the control-unit
  update, type  n  and Enter: it is switched on in normal mode again, for the display.
  Close the window to end.
EOF
  if [ -t 0 ]; then
    while kill -0 "$LOADER_PID" 2>/dev/null; do
      read -r -t 1 answer
      rc=$?
      [ "$rc" -gt 128 ] && continue  # nothing typed within the second
      [ "$rc" = 0 ] || break          # the terminal is closed: only the window is left
      case $answer in
        s|S) instrument_mode dfu >>"$log" 2>&1 && echo "demo: instrument in DFU mode (boot loader on the bus)" ;;
        n|N) instrument_mode normal >>"$log" 2>&1 && echo "demo: instrument in normal mode" ;;
        *) echo "demo: s (DFU mode) or n (normal mode)" ;;
      esac
    done
  fi
  wait "$LOADER_PID"
  LOADER_PID=
  exit 0
fi

# --- the technician's cycle, headless -------------------------------------------------------

rm -rf "$SHOTS"; mkdir -p "$SHOTS"
step=0 shots_taken=0
state_shot() {  # state_shot <name>: the screen as it is now
  sleep 0.7
  local file; file=$(printf '%s/%02d-%s.png' "$SHOTS" "$step" "$1")
  screenshot "$file" && shots_taken=$((shots_taken + 1))
}

run_step() {  # run_step <title> <function>: prints the outcome and time, stops the demo on a failure
  local title=$1 t0 rc
  step=$((step + 1)); note=
  t0=$(date +%s%N)
  echo "== $step. $title" >>"$log"
  "${@:2}" >>"$log" 2>&1
  rc=$?
  if [ "$rc" = 0 ]; then
    printf '%2d. %-46s ok      %5s s  %s\n' "$step" "$title" "$(seconds_since "$t0")" "$note"
    return 0
  fi
  printf '%2d. %-46s FAILED  %5s s\n' "$step" "$title" "$(seconds_since "$t0")"
  state_shot failure >>"$log" 2>&1
  fail "step $step ($title)" "$log"
}

INSTR_UPDATE_CU_START='Обновление прошивки прибора'

start_program() {
  wine64_run "$LOADER_EXE" "$@" >>"$log" 2>&1 &
  LOADER_PID=$!
  drv wait-window 20000 \; wait-text 1028 "$INSTR_CONNECT" 10000 || return 1
  window_title=$(drv title) || return 1
  [ "$window_title" = "FirmwareLoader 1.03" ] || { echo "title: $window_title" >&2; return 1; }
  window_rect=$(drv window-rect) || return 1
  note="window \"$window_title\""
  state_shot started
}

read_identity() {
  read_instrument || return 1
  model=$(drv text 1012) && serial=$(drv text 1014) && cu_version=$(drv text 1015) && display_id=$(drv text 1016) || return 1
  [ -n "$model" ] || return 1
  display_version=${display_id##*(}
  display_version=${display_version%)}
  note="$model, SN $serial, FW CU $cu_version, FW LCD $display_id"
  state_shot identity
}

choose_cu_file() {
  drv click 1020 \; file-dialog choose "$cu_file" \; expect-no-box 1000 \; expect-text 1019 "$cu_file" \
      \; wait-enabled 1021 1 || return 1
  cu_new=$(drv text 1017) || return 1
  note="${cu_file##*\\}: version $cu_new, newer, no warning"
  state_shot cu-file
}

choose_display_file() {
  drv click 1023 \; file-dialog choose "$DISPLAY_TFT" \; expect-no-box 1000 \; expect-text 1022 "$DISPLAY_TFT" \
      \; wait-enabled 1021 1 || return 1
  note="${DISPLAY_TFT##*\\}: newer than $display_version, no warning"
  state_shot display-file
}

go_to_update() {
  drv click 1021 \; wait-enabled 1024 1 \; expect-enabled 1026 0 \; expect-enabled 1027 1 || return 1
  local pane; pane=$(drv text 1028) || return 1
  [[ $pane == "$INSTR_UPDATE_CU_START"* ]] || { echo "pane: $pane" >&2; return 1; }
  note="control-unit update offered first"
  state_shot update-offered
}

switch_on_in_dfu_mode() {
  instrument_mode dfu || return 1
  [ "$(dfu_info cu-a mode)" = dfu ] || return 1
  note="boot loader on the bus and listed, WM_DEVICECHANGE posted"
}

update_control_unit() {
  drv click 1024 \; wait-text 1025 "$DEVICE_BOX" 10000 \; wait-text 1029 "$ERASE_CAPTION" 10000 || return 1
  state_shot erasing
  drv wait-text 1029 "$WRITE_CAPTION" 30000 || return 1
  state_shot writing
  drv expect-box "$CU_DONE" 60000 || return 1
  state_shot success
  drv answer-box "$IDOK" \; expect-text 1025 "" || return 1
  dfu_client --path "$boot_loader" expect "$FLASH" "$image" || { echo "the flash differs from the image" >&2; return 1; }
  note="$cu_version -> $cu_new over DFU, the flash at $FLASH holds the image"
}

switch_on_normally() {
  instrument_mode normal || return 1
  drv wait-enabled 1026 1 \; wait-text 1028 "$DISPLAY_INSTR_UPDATE_LCD" 5000 || return 1
  note="boot loader off the bus; display update offered"
  state_shot display-offered
}

update_display() {
  drv click 1026 \; wait-text 1029 "$DISPLAY_CONNECTING" 5000 \; wait-text 1029 "$DISPLAY_WRITING" 30000 || return 1
  display_wait_progress 20 60 || return 1
  state_shot writing
  drv expect-box "$DISPLAY_DONE" 180000 || return 1
  state_shot success
  drv answer-box "$DISPLAY_IDOK" \; wait-enabled 1027 1 || return 1
  display_expect_received || return 1
  note="$display_version -> V1.3A, the controller received all $(stat -c %s "$DISPLAY_TFT_HOST") bytes"
}

start_new_cycle() {
  drv click 1027 \; wait-text 1028 "$INSTR_CONNECT" 5000 \; expect-text 1012 "" \; expect-enabled 1011 1 || return 1
  note="panel waits for the next instrument; files stay chosen"
  state_shot new-cycle
}

echo "demo: the update cycle, as a technician does it"
run_step "start the program" start_program "$@"
run_step "read the instrument" read_identity
run_step "choose the control-unit file (.dfu)" choose_cu_file
run_step "choose the display file (.tft)" choose_display_file
run_step "go to the update" go_to_update
run_step "switch the instrument on with \"S\" held" switch_on_in_dfu_mode
run_step "update the control unit" update_control_unit
run_step "switch the instrument on in normal mode" switch_on_normally
run_step "update the display" update_display
run_step "start a new cycle" start_new_cycle
stop_loader >>"$log" 2>&1 || fail "closing the program" "$log"

# The guide's pictures: screenshot of the cycle -> picture in docs/guide, cut to the window
# (the message boxes are centred on it).
guide_picture_names=(
  01-started:step-01-start.png
  02-identity:step-02-identity.png
  03-cu-file:step-03-cu-file.png
  04-display-file:step-04-display-file.png
  05-update-offered:step-05-update-offered.png
  07-erasing:step-06-cu-erasing.png
  07-writing:step-07-cu-writing.png
  07-success:step-08-cu-done.png
  08-display-offered:step-09-display-offered.png
  09-writing:step-10-display-writing.png
  09-success:step-11-display-done.png
  10-new-cycle:step-12-new-cycle.png
)
refresh_guide_pictures() {
  local guide=$root/docs/guide pair left top right bottom
  read -r left top right bottom <<<"$window_rect"
  rm -f "$guide"/step-*.png
  for pair in "${guide_picture_names[@]}"; do
    convert "$SHOTS/${pair%%:*}.png" -crop "$((right - left))x$((bottom - top))+$left+$top" +repage -strip \
      "$guide/${pair#*:}" || return 1
  done
}
if [ "$guide_pictures" = 1 ]; then
  refresh_guide_pictures >>"$log" 2>&1 || fail "refreshing the guide's pictures in docs/guide" "$log"
  echo "demo: ${#guide_picture_names[@]} pictures of the guide refreshed in docs/guide"
fi

echo "demo: full update cycle done in $(seconds_since "$started") s with $build_name: $model SN $serial," \
  "control unit $cu_version -> $cu_new, display $display_version -> V1.3A; $shots_taken screenshots in $SHOTS"
