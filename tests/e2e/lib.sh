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

# One UI driver serves the steps of a whole run in this prefix (a Wine start costs far more
# than a step): drv sends it a step as a request over a pipe and waits for its answer. The
# requests and answers are UTF-8 (the driver reads and compares every text as UTF-16), so the
# scenarios' expected texts are UTF-8 whatever the locale. A step fails on a FAIL: line or
# when the driver ends before it answers; a driver that ended is started again by the next
# step. The pipes are named ones in $E2E_STATE/driver, opened read-write by the shell that
# first needs them, so that every subshell of a scenario shares them and none ever blocks on
# an open; which driver serves is told by $E2E_STATE/driver/pid. One driver answers one step
# at a time (drv_channel). A request is answered within the sum of its waits and a minute more
# (a request may chain several waits, each of which may take its whole time), or it fails and
# its driver is ended: a driver held by a program that hung (a loader that Wine left hanging in
# its own crash was seen so) never holds a run.
drv() {
  _drv_open && { _drv_serving || _drv_start; } || return 1
  local id=$BASHPID.$((++DRV_STEPS)) arg fields=() request part line="" out="" status="" sent
  local waits=0 deadline
  for arg in "$@"; do
    [[ $arg =~ ^[0-9]{4,6}$ ]] && waits=$((waits + 10#$arg))
    arg=${arg//\\/\\\\}; arg=${arg//$'\n'/\\n}; arg=${arg//$'\r'/\\r}
    fields+=("$arg")
  done
  deadline=$((SECONDS + waits / 1000 + 60))
  printf -v request '\x1f%s' "$id" "${fields[@]}"
  request=${request#$'\x1f'}
  for sent in 1 2; do
    printf '%s\n' "$request" >&"$DRV_TO"
    # The answer is what the driver prints, then its end line; what is left of an answer that
    # no step waited for any more (the driver's to a step before a restart) is passed over.
    while :; do
      if IFS= read -r -t 1 part <&"$DRV_FROM"; then
        line+=$part
        if [[ $line == $'\x1e'* ]]; then
          [ "${line%% *}" = $'\x1e'"$id" ] && { status=${line##* }; break 2; }
          out=""
        else
          out+=$line$'\n'
        fi
        line=""
      else
        line+=$part
        if [ "$SECONDS" -ge "$deadline" ]; then
          out+="FAIL: the UI driver did not answer within $((waits / 1000 + 60)) s: ended"$'\n'
          _drv_end_unanswered
          break 2
        fi
        kill -0 "$DRV_PID" 2>/dev/null && continue
        break
      fi
    done
    # The driver had ended (a wineserver -k ends every program of the prefix) while its
    # launcher was still on its way out. A request that no driver read is still in the pipe:
    # taken back, it goes to a new driver; one that a driver read may have been half done.
    IFS= read -r -t 0.01 part <&"$DRV_TO" && [ "$part" = "$request" ] && [ "$sent" = 1 ] && _drv_start || break
    out="" line=""
  done
  [ -n "$status" ] || out+="FAIL: the UI driver ended before it answered"$'\n'
  out=${out%$'\n'}
  [ -n "$out" ] && printf '%s\n' "$out"
  if [ "$status" != 0 ]; then
    echo "  [$CURRENT_SCENARIO] driver step failed: $*" >&2
    # A driver that ended without a word of its own did not stop at a check of its own.
    [ -z "$status" ] && wine_said "$DRV_DIR/stderr"
    return 1
  fi
}
DRV_STEPS=0

# The pipes, made anew and opened by the first shell of a run that needs them (a driver of
# an earlier run keeps the old ones and serves nobody); its subshells inherit them. The
# driver's stderr goes to the file stderr beside them.
_drv_open() {
  local dir=$E2E_STATE/driver${DRV_CHANNEL:+-$DRV_CHANNEL}
  [ "${DRV_DIR:-}" = "$dir" ] && return 0
  mkdir -p "$dir" && rm -f "$dir/in" "$dir/out" "$dir/pid" && mkfifo "$dir/in" "$dir/out" || return 1
  : >"$dir/stderr"
  exec {DRV_TO}<>"$dir/in" {DRV_FROM}<>"$dir/out"
  DRV_DIR=$dir
}

# One driver answers one step at a time: steps that run beside the scenario's own (in a
# background subshell) take a driver of their own, named here.
drv_channel() {
  DRV_CHANNEL=$1 DRV_DIR=
}

# Whether the driver runs: the PID of its launcher is in $DRV_DIR/pid (a subshell may have
# started it), and DRV_PID is that PID.
_drv_serving() {
  { read -r DRV_PID <"$DRV_DIR/pid"; } 2>/dev/null && kill -0 "$DRV_PID" 2>/dev/null
}

_drv_start() {
  local junk
  # Nothing that a driver before left unread may reach this one.
  while IFS= read -r -t 0.01 junk <&"$DRV_TO"; do :; done
  WINEDEBUG=$WINE_ERRORS_ONLY wine64_run "$DRIVER_EXE" <"$DRV_DIR/in" >"$DRV_DIR/out" 2>>"$DRV_DIR/stderr" \
    {DRV_TO}>&- {DRV_FROM}>&- &
  DRV_PID=$!
  echo "$DRV_PID" >"$DRV_DIR/pid"
}

# Ends a driver that did not answer, and its launcher: the next step starts another.
_drv_end_unanswered() {
  local driver
  driver=$(wine_program_pid "$DRIVER_EXE" "$WINEPREFIX")
  [ -n "$driver" ] && kill -9 "$driver" 2>/dev/null
  kill "$DRV_PID" 2>/dev/null
  rm -f "$DRV_DIR/pid"
}

# Ends the driver: it keeps the prefix's wineserver, so it goes before a wait for the server
# to end (wine_settle). The next step starts another.
drv_stop() {
  [ -n "${DRV_DIR:-}" ] && _drv_serving || return 0
  drv end >/dev/null
  local tries
  for tries in $(seq 100); do
    kill -0 "$DRV_PID" 2>/dev/null || break
    sleep 0.05
  done
  rm -f "$DRV_DIR/pid"
}

# Waits until every program of the prefix has ended, and its server with them.
wine_settle() {
  drv_stop
  "${WINESERVER:-/usr/lib/wine/wineserver}" -w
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

# E2E_LOCALE, set by a scenario, is the locale that the loader starts in, and so its ANSI
# code page (en_US.UTF-8 gives 1252, as every program of an English Windows has); unset, the
# Russian one of tools/wine-env.sh. The driver's own code page decides nothing: it takes its
# requests as UTF-8 and reads every text as UTF-16.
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
  # The driver's pipes are the steps' alone: the program does not hold them.
  _drv_open || return 1
  WINEDEBUG=${E2E_LOADER_WINEDEBUG:-$WINE_ERRORS_ONLY} loader_locale wine64_run "$LOADER_EXE" "$@" >/dev/null 2>>"$log" \
    {DRV_TO}>&- {DRV_FROM}>&- &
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

# Makes the given COM names (COM5 COM7 ...) the only serial ports the registry lists, in
# that order, through the UI driver (a reg start a port cost a 64-bit Wine start each). With
# no names the machine has no serial ports at all.
wine_serial_ports() {
  drv serial-ports "$@" >/dev/null 2>&1 && return 0
  # Wine's mount manager makes the key (volatile) once a server session has started its
  # services; a scenario once found it missing in the middle of its run, its two earlier
  # port lists written. The key is waited for, and the list written again.
  local tries
  for tries in $(seq 20); do
    sleep 0.5
    drv serial-ports "$@" >/dev/null 2>&1 || continue
    echo "wine_serial_ports: the port list's key was missing; there after $tries waits of 0.5 s" >&2
    return 0
  done
  echo "wine_serial_ports: the ports $* could not be listed in HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (Wine's mount manager makes that key: does the prefix run it?)" >&2
  drv serial-ports "$@"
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
