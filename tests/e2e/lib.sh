# Helpers for the end-to-end scenarios: start the loader under Wine, drive it with the UI
# driver, save screenshots. Sourced by tests/e2e/run.sh after wine_env_start.
#
# Scenario files (tests/e2e/*/scenarios.sh) define functions named scenario_<name>; each
# runs against a fresh loader and fails by returning non-zero (every drv call that fails
# makes it fail).

E2E_BUILD=${E2E_BUILD:-$PWD/build/win64}
LOADER_EXE=${LOADER_EXE:-$E2E_BUILD/src/app/program/FirmwareLoader.exe}
DRIVER_EXE=${DRIVER_EXE:-$E2E_BUILD/tests/e2e/ui/ui_driver.exe}
SHOTS=${SHOTS:-$E2E_BUILD/e2e-shots}
E2E_HOST_BUILD=${E2E_HOST_BUILD:-$PWD/build/host}
INSTRUMENT_SIM=${INSTRUMENT_SIM:-$E2E_HOST_BUILD/sim/serial/instrument-sim}
PTY_SHIM=${PTY_SHIM:-$(pty_shims "$E2E_HOST_BUILD")}
LOADER_PID=
CURRENT_SCENARIO=

source "$(dirname "${BASH_SOURCE[0]}")/wine_process.sh"
# The Linux PID of the running program (for /proc), under 32- or 64-bit Wine alike.
loader_unix_pid() { wine_program_pid "$LOADER_EXE" "$WINEPREFIX"; }

# The instruction texts.
INSTR_CONNECT=$'Подключите прибор к USB-порту компьютера.\r\nВключите прибор в обычном режиме.\r\nНажмите кнопку "Прочитать информацию из прибора".'
INSTR_CHOOSE_FILES=$'Выберите:\r\n файл прошивки прибора (FW CU)\r\n файл прошивки дисплея (FW LCD).\r\n\r\nЗатем нажмите кнопку "Перейти к обновлению".'

# The access word of test builds (its scrambled form is given to CMake by tools/build.sh).
TEST_ACCESS_WORD=TestMasterWord16

# The driver takes its arguments and prints its output in UTF-8 (it reads and compares every
# text as UTF-16), so the scenarios' expected texts are UTF-8 whatever the locale. A step fails
# on a FAIL: line or when the driver fails; the driver's exit code is named with a failure.
drv() {
  local out codes
  out=$(WINEDEBUG=$WINE_ERRORS_ONLY loader_locale wine64_run "$DRIVER_EXE" "$@" 2>"$E2E_STATE/driver.stderr" |
          tr -d '\r'; echo "|${PIPESTATUS[0]}")
  codes=${out##*|}
  out=${out%|*}
  out=${out%$'\n'}
  [ -n "$out" ] && printf '%s\n' "$out"
  if [ "$codes" != 0 ] || grep -q '^FAIL:' <<<"$out"; then
    echo "  [$CURRENT_SCENARIO] driver step failed (the driver's exit code: $codes): $*" >&2
    # A driver that failed without a word of its own did not stop at a check of its own.
    [ -z "$out" ] && wine_said "$E2E_STATE/driver.stderr"
    return 1
  fi
}

# Wine's own errors and nothing else: what a program that Wine could not start, or ended,
# leaves on its stderr.
WINE_ERRORS_ONLY=-all,err+all

# The last lines that Wine wrote into a program's stderr file, without the loader's notes on
# the preloaded shim of the other width.
wine_said() {
  local said
  said=$(grep -v 'from LD_PRELOAD cannot be preloaded' "$1" 2>/dev/null | tail -n 8)
  if [ -n "$said" ]; then
    echo "  what Wine said on its stderr (last lines):"
    printf '%s\n' "$said" | sed 's/^/    /'
  else
    echo "  Wine said nothing on its stderr"
  fi >&2
}

# E2E_LOCALE, set by a scenario, is the locale that the loader and the driver start in, and
# so their ANSI code page (en_US.UTF-8 gives 1252, as every program of an English Windows
# has); unset, the Russian one of tools/wine-env.sh.
loader_locale() {
  if [ -n "${E2E_LOCALE:-}" ]; then LANG=$E2E_LOCALE LC_ALL=$E2E_LOCALE "$@"; else "$@"; fi
}

# For a benchmark: a prefix, display and pty shim of its own in <build dir>/<name>-state,
# with everything it started ended when it exits.
bench_env_start() {  # bench_env_start NAME
  export E2E_STATE=$E2E_BUILD/$1-state
  SHOTS=$E2E_STATE/shots
  CURRENT_SCENARIO=$1
  wine_env_start "$E2E_STATE"
  trap 'declare -F dfu_sim_stop >/dev/null && dfu_sim_stop; stop_instrument_sim; kill_loader; wine_env_stop' EXIT
  wine_use_pty_shim "$PTY_SHIM"
}

# E2E_LOADER_WINEDEBUG and E2E_LOADER_LOG, set by a scenario, are the loader's own Wine
# debug channels and the file its stderr goes to (Wine's traces), for the loader alone.
# Without them, what Wine says on the loader's stderr (a program that cannot start or is
# ended says why there, and only there) is kept for the scenario in $E2E_STATE/loader.stderr.
start_loader() {
  local log=$E2E_STATE/loader.stderr
  [ -n "${E2E_LOADER_LOG:-}" ] && log=$E2E_LOADER_LOG && : >"$log"
  WINEDEBUG=${E2E_LOADER_WINEDEBUG:-$WINE_ERRORS_ONLY} loader_locale wine64_run "$LOADER_EXE" "$@" >/dev/null 2>>"$log" &
  LOADER_PID=$!
  drv wait-window 20000
}

# Closes the window as a person would and checks that the process ended with exit code 0.
stop_loader() {
  [ -n "$LOADER_PID" ] || return 0
  drv close || return 1
  local rc=0
  wait "$LOADER_PID" || rc=$?
  LOADER_PID=
  [ "$rc" = 0 ] || { echo "  loader exit code $rc" >&2; return 1; }
}

kill_loader() {
  [ -n "$LOADER_PID" ] && kill "$LOADER_PID" 2>/dev/null
  "${WINESERVER:-/usr/lib/wine/wineserver}" -k >/dev/null 2>&1 || true
  wait "$LOADER_PID" 2>/dev/null
  LOADER_PID=
}

shot() {
  sleep 0.7  # a window that just appeared paints itself first
  screenshot "$SHOTS/$CURRENT_SCENARIO-$1.png"
}

# Counts the pixels of a colour (as "#RRGGBB") inside a control's screen rectangle.
count_colour_in_control() {
  local id=$1 colour=$2 file=$3 rect
  rect=$(drv control-rect "$id") || return 1
  read -r left top right bottom <<<"$rect"
  convert "$file" -crop "$((right - left))x$((bottom - top))+$left+$top" txt:- | grep -c "$colour"
}

# Plays instruments on the given COM ports: attach_instruments "COM5:series=7,script=cyr" ...
# Each port's received bytes go to $E2E_STATE/<com>.rx. The registry lists exactly these
# ports, in this order; with no argument the machine has no serial ports.
attach_instruments() {
  local coms=() specs=() item com
  for item in "$@"; do
    com=${item%%:*}
    coms+=("$com")
    specs+=("link=${com,,},log=$E2E_STATE/${com,,}.rx,${item#*:}")
  done
  wine_serial_ports "${coms[@]}" || return 1
  stop_instrument_sim
  [ "${#specs[@]}" = 0 ] && return 0
  start_instrument_sim "$INSTRUMENT_SIM" "${specs[@]}"
}

# Makes a firmware file in the prefix and prints its Windows path: C:\fw\<name>.
firmware_file() {
  mkdir -p "$WINEPREFIX/drive_c/fw"
  head -c "${2:-64}" /dev/urandom >"$WINEPREFIX/drive_c/fw/$1"
  printf 'C:\\fw\\%s' "$1"
}

# Reads the instrument with button 1011 and waits for the file choice.
read_instrument() {
  drv wait-text 1028 "$INSTR_CONNECT" 5000 \; click 1011 \; wait-text 1028 "$INSTR_CHOOSE_FILES" 20000
}
