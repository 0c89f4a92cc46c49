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
  # A new prefix says in <state dir>/wineboot.log how it was made, or why it was not. Where
  # FWL_WINE_TEMPLATE names a made prefix, a new one is a copy of it (the test command makes
  # one for all its layers: making a prefix costs some 10 s of CPU, most in wineboot's
  # rundll32, and a run made fifteen).
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    local boot_log=$state/wineboot.log
    if [ -n "${FWL_WINE_TEMPLATE:-}" ] && [ -f "$FWL_WINE_TEMPLATE/system.reg" ]; then
      echo "a copy of $FWL_WINE_TEMPLATE" >"$boot_log"
      rm -rf "$WINEPREFIX"
      cp -a "$FWL_WINE_TEMPLATE" "$WINEPREFIX" 2>>"$boot_log"
    elif [ -z "$WINE64" ]; then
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
# randomisation, and started again where Wine ended the start before the program ran. Its
# lines name the prefix and the scenario (CURRENT_SCENARIO), where one runs.
WINE_START=$(dirname "$(realpath "${BASH_SOURCE[0]}")")/wine-start
wine64_run() {
  WINE64=$WINE64 WINE_START_LABEL=${CURRENT_SCENARIO:-} "$WINE_START" "$@"
}

# The root window's image leaves Wine's popups (message boxes, dialogs) black here, while
# each window's own image is right: the screen is composed from the viewable top-level
# windows, bottom-most first.
screenshot() {
  mkdir -p "$(dirname "$1")"
  local parts; parts=$(mktemp -d)
  xwd -root -display "$DISPLAY" -out "$parts/root.xwd" 2>/dev/null || { rm -rf "$parts"; return 1; }
  # One convert composes them all from the windows' own dumps (a convert a layer, and awk for
  # each field, cost more than the picture).
  local layers=("xwd:$parts/root.xwd") windows=() k line x y w h viewable
  mapfile -t windows < <(xwininfo -root -children -display "$DISPLAY" 2>/dev/null | awk '/^ +0x/ {print $1}')
  for ((k = ${#windows[@]} - 1; k >= 0; k--)); do
    x="" y="" w=0 h=0 viewable=""
    while IFS= read -r line; do
      case $line in
        *"Absolute upper-left X:"*) x=${line##* } ;;
        *"Absolute upper-left Y:"*) y=${line##* } ;;
        *"Width:"*) w=${line##* } ;;
        *"Height:"*) h=${line##* } ;;
        *"IsViewable"*) viewable=1 ;;
      esac
    done < <(xwininfo -id "${windows[k]}" -display "$DISPLAY" 2>/dev/null)
    [ -n "$viewable" ] && [ "$w" -gt 1 ] && [ "$h" -gt 1 ] || continue
    xwd -id "${windows[k]}" -display "$DISPLAY" -out "$parts/$k.xwd" 2>/dev/null || continue
    layers+=("xwd:$parts/$k.xwd" -geometry "+$x+$y" -composite)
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
