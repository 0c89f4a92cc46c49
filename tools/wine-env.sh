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

WINE64=${WINE64:-/usr/lib/wine/wine64}
[ -x "$WINE64" ] || WINE64=$(command -v wine64 || true)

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
    local n
    for n in $(seq 90 140); do
      [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
      Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
      FWL_XVFB_PID=$!
      export DISPLAY=":$n"
      local tries
      for tries in $(seq 50); do
        [ -e "/tmp/.X11-unix/X$n" ] && break
        sleep 0.1
      done
      break
    done
  fi
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$WINE64" wineboot -i >/dev/null 2>&1 || true
  fi
}

wine64_run() {
  "$WINE64" "$@"
}

screenshot() {
  mkdir -p "$(dirname "$1")"
  xwd -root -display "$DISPLAY" 2>/dev/null | convert xwd:- "$1"
}

wine_env_stop() {
  [ -n "${WINEPREFIX:-}" ] && "${WINESERVER:-/usr/lib/wine/wineserver}" -k >/dev/null 2>&1 || true
  if [ -n "${FWL_XVFB_PID:-}" ]; then
    kill "$FWL_XVFB_PID" 2>/dev/null || true
    wait "$FWL_XVFB_PID" 2>/dev/null || true
    FWL_XVFB_PID=
  fi
}
