# Sourced by the scripts that run the Windows programs here: a private Wine prefix under
# the build tree, a virtual X display, the Russian locale (Wine's ANSI code page follows it).
#
#   source tools/wine-env.sh
#   wine_env_start <state dir>     # prefix in <state dir>/wineprefix, Xvfb unless told otherwise
#   wine64_run program.exe args    # runs a program in that prefix
#   screenshot out.png             # the whole virtual screen
#   wine_env_stop                  # ends the wineserver and the display
#
# FWL_USE_DISPLAY=1 keeps the caller's DISPLAY instead of starting Xvfb.

# Where Wine's 64-bit loader is, from what is installed when this is called: read these
# helpers only after tools/install-deps.sh, or WINE64 is empty on a fresh machine (the static
# layer checks the order in the scripts that install).
find_wine64() {
  local found=/usr/lib/wine/wine64
  [ -x "$found" ] || found=$(command -v wine64 || true)
  printf '%s' "$found"
}
WINE64=${WINE64:-$(find_wine64)}

wine_env_start() {
  local state
  state=$(realpath -m "$1")
  mkdir -p "$state"
  export WINEPREFIX="$state/wineprefix"
  export WINEDEBUG=${WINEDEBUG:--all}
  export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
  export LANG=ru_RU.UTF-8
  unset LC_ALL
  if [ "${FWL_USE_DISPLAY:-0}" != 1 ] || [ -z "${DISPLAY:-}" ]; then
    # Xvfb picks a free display itself and writes its number once it takes connections, so
    # runs started side by side never race for the same one.
    local number_file=$state/xvfb.display tries
    rm -f "$number_file"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
    FWL_XVFB_PID=$!
    for tries in $(seq 100); do
      [ -s "$number_file" ] && break
      sleep 0.05
    done
    export DISPLAY=":$(tr -d '[:space:]' <"$number_file")"
  fi
  # A new prefix says in <state dir>/wineboot.log how it was made, or why it was not.
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    local boot_log=$state/wineboot.log
    if [ -z "$WINE64" ]; then
      echo "Wine is not installed: no /usr/lib/wine/wine64 and no wine64 on PATH (tools/install-deps.sh installs it)" >"$boot_log"
    else
      : >"$boot_log"
      local try
      for try in 1 2 3; do
        echo "$WINE64 wineboot -i" >>"$boot_log"
        wine64_run wineboot -i >>"$boot_log" 2>&1
        echo "wineboot ended with exit code $?" >>"$boot_log"
        # On a loaded machine wineboot has ended with exit code 0 and a prefix without a
        # single service: no mount manager, so no serial port ever, and every scenario of that
        # prefix failed. Such a prefix is made again.
        _wine_prefix_has_services && break
        echo "the prefix has no services (no MountMgr): making it again" >>"$boot_log"
        "${WINESERVER:-/usr/lib/wine/wineserver}" -k >/dev/null 2>&1
        "${WINESERVER:-/usr/lib/wine/wineserver}" -w >/dev/null 2>&1
        rm -rf "$WINEPREFIX"
      done
    fi
    [ -d "$WINEPREFIX/drive_c/windows" ] || { echo "the Wine prefix $WINEPREFIX was not made (log: $boot_log)" >&2; return 1; }
  fi
  return 0
}

_wine_prefix_has_services() {
  wine64_run reg query 'HKLM\System\CurrentControlSet\Services\MountMgr' >/dev/null 2>&1
}

# Every Windows program the tests start goes through tools/wine-start (see there): in this
# prefix, with the pty shim where one is chosen (wine_use_pty_shim), without address-space
# randomisation, and started again where Wine ended the start before the program ran. Lines
# of retried starts name the scenario (CURRENT_SCENARIO) or else the prefix.
WINE_START=$(dirname "$(realpath "${BASH_SOURCE[0]}")")/wine-start
wine64_run() {
  WINE64=$WINE64 WINE_START_LABEL=${CURRENT_SCENARIO:-${WINEPREFIX:-}} "$WINE_START" "$@"
}

# The root window's image leaves Wine's popups (message boxes, dialogs) black here, while
# each window's own image is right: the screen is composed from the viewable top-level
# windows, bottom-most first.
screenshot() {
  mkdir -p "$(dirname "$1")"
  local parts; parts=$(mktemp -d)
  xwd -root -display "$DISPLAY" 2>/dev/null | convert xwd:- "$parts/root.png" || { rm -rf "$parts"; return 1; }
  local layers=("$parts/root.png") windows=() k info x y w h
  mapfile -t windows < <(xwininfo -root -children -display "$DISPLAY" 2>/dev/null | awk '/^ +0x/ {print $1}')
  for ((k = ${#windows[@]} - 1; k >= 0; k--)); do
    info=$(xwininfo -id "${windows[k]}" -display "$DISPLAY" 2>/dev/null) || continue
    grep -q 'IsViewable' <<<"$info" || continue
    x=$(awk '/Absolute upper-left X/ {print $NF}' <<<"$info"); y=$(awk '/Absolute upper-left Y/ {print $NF}' <<<"$info")
    w=$(awk '/Width:/ {print $NF}' <<<"$info"); h=$(awk '/Height:/ {print $NF}' <<<"$info")
    [ "$w" -gt 1 ] && [ "$h" -gt 1 ] || continue
    xwd -id "${windows[k]}" -display "$DISPLAY" 2>/dev/null | convert xwd:- "$parts/$k.png" 2>/dev/null || continue
    layers+=("$parts/$k.png" -geometry "+$x+$y" -composite)
  done
  convert "${layers[@]}" "$1"
  rm -rf "$parts"
}

wine_env_stop() {
  if [ -n "${WINEPREFIX:-}" ]; then
    "${WINESERVER:-/usr/lib/wine/wineserver}" -k >/dev/null 2>&1 || true
    "${WINESERVER:-/usr/lib/wine/wineserver}" -w >/dev/null 2>&1 || true
  fi
  if [ -n "${FWL_XVFB_PID:-}" ]; then
    kill "$FWL_XVFB_PID" 2>/dev/null || true
    wait "$FWL_XVFB_PID" 2>/dev/null || true
    FWL_XVFB_PID=
  fi
}

# --- the simulated instrument on a serial line ---------------------------------------

# Preloads the pty modem shim (built by the host preset) into every Wine process that
# wine64_run starts from now on: a pseudo-terminal has no modem lines, and Wine's
# WaitCommEvent asks for them. Only into those: a simulator built with AddressSanitizer
# refuses to start when another library is preloaded before it. The argument is a
# colon-separated list, as LD_PRELOAD takes it (pty_shims gives both widths).
wine_use_pty_shim() {
  export FWL_PTY_SHIM=$1
}

# Both builds of the shim from a host build: a 32-bit program runs in 32-bit Wine, which
# loads the i386 one; each process's loader skips the build of the other width (with a line
# on stderr).
pty_shims() {
  printf '%s:%s' "$1/sim/serial/pty_modem_shim.so" "$1/sim/serial/pty_modem_shim32.so"
}

# --- the build that runs ----------------------------------------------------------------

# 32-bit Wine's loader is itself an i386 program: it starts only where the kernel runs
# 32-bit code. Prints why not when it cannot.
machine_runs_32bit_code() {
  local loader=${WINE32_LOADER:-/usr/lib/wine/wine}
  if [ ! -x "$loader" ]; then
    echo "32-bit Wine is not installed ($loader)"
    return 1
  fi
  "$loader" --version >/dev/null 2>&1 && return 0
  echo "this machine runs no 32-bit code"
  return 1
}

# The preset of the Windows build that runs here by default: the one that ships (win32)
# where the machine runs 32-bit code, else win64, with a one-line notice on stderr.
default_windows_preset() {
  local why_not
  if why_not=$(machine_runs_32bit_code); then
    echo win32
  else
    echo "the build that ships (32-bit) cannot run here: $why_not; running the 64-bit build" >&2
    echo win64
  fi
}

# What a Windows build folder holds, for the line that says what was measured:
# "build/win32: 32-bit, the build that ships" (the width read off the program itself).
windows_build_label() {  # windows_build_label <build dir>
  local exe=$1/src/app/program/FirmwareLoader.exe width
  case $(file -b "$exe" 2>/dev/null) in
    PE32+*) width="64-bit" ;;
    PE32*) width="32-bit, the build that ships" ;;
    *) width="no program built" ;;
  esac
  printf '%s: %s' "$(realpath -m --relative-to="$PWD" "$1")" "$width"
}

# Makes the given COM names (COM5 COM7 ...) the only serial ports the registry lists, in
# that order. With no names the machine has no serial ports at all.
wine_serial_ports() {
  local key='HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' tries
  _wine_serial_ports_write "$key" "$@" && return 0
  # Wine's mount manager makes the key (volatile) once a server session has started its
  # services; a scenario once found it missing in the middle of its run, its two earlier
  # port lists written. The key is waited for, and the list written again.
  for tries in $(seq 20); do
    sleep 0.5
    wine64_run reg query "$key" >/dev/null 2>&1 || continue
    echo "wine_serial_ports: $key was missing; there after $tries waits of 0.5 s" >&2
    _wine_serial_ports_write "$key" "$@" && return 0
    break
  done
  echo "wine_serial_ports: the ports $* could not be listed in $key (Wine's mount manager makes that key: does the prefix run it?)" >&2
  return 1
}

_wine_serial_ports_write() {  # _wine_serial_ports_write KEY COM...
  local key=$1 com i=0
  shift
  # The key is volatile and cannot be made again by reg: only its values are replaced.
  wine64_run reg delete "$key" /va /f >/dev/null 2>&1 || true
  for com in "$@"; do
    wine64_run reg add "$key" /v "\\Device\\SimSerial$i" /t REG_SZ /d "$com" /f >/dev/null 2>&1 || return 1
    i=$((i + 1))
  done
}

# Starts instrument-sim with the given --port specifications (see instrument-sim --help)
# and waits until every port is up. Links "link=comN" to the prefix's dosdevices. Its output
# goes to instrument-sim.log beside the prefix; a simulator that does not come up is named
# on stderr with that log.
start_instrument_sim() {
  local sim=$1; shift
  local ready="$WINEPREFIX/../instrument-sim.ready" log="$WINEPREFIX/../instrument-sim.log" args=() spec
  rm -f "$ready"
  for spec in "$@"; do
    args+=(--port "${spec//link=com/link=$WINEPREFIX/dosdevices/com}")
  done
  "$sim" --ready "$ready" "${args[@]}" >"$log" 2>&1 &
  FWL_SIM_PID=$!
  local tries
  for tries in $(seq 100); do
    [ -s "$ready" ] && return 0
    kill -0 "$FWL_SIM_PID" 2>/dev/null || break
    sleep 0.05
  done
  stop_instrument_sim
  echo "instrument-sim did not come up: $sim (log: $(realpath -m "$log"))" >&2
  return 1
}

stop_instrument_sim() {
  [ -n "${FWL_SIM_PID:-}" ] || return 0
  kill "$FWL_SIM_PID" 2>/dev/null || true
  wait "$FWL_SIM_PID" 2>/dev/null || true
  FWL_SIM_PID=
}
