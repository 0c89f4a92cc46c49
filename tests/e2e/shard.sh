#!/usr/bin/env bash
# One shard of the end-to-end run (started by tests/e2e/run.sh, which sets E2E_BUILD,
# E2E_HOST_BUILD, SHOTS and E2E_LOGS):
#   tests/e2e/shard.sh <index> <scenario>...
# Its own prefix and simulators in <build dir>/e2e-state-<index>, its own Xvfb. Each
# scenario runs against a fresh loader; its output goes to $E2E_LOGS/<name>.log (with the
# simulators' logs beside it when it fails), its verdict and seconds to
# $E2E_LOGS/<name>.result, and one line "PASS|FAIL <name> (N s)" to stdout.
set -u
cd "$(dirname "$0")/../.."
index=$1; shift
source tools/wine-env.sh
source tests/e2e/lib.sh

export E2E_STATE=$E2E_BUILD/e2e-state-$index
wine_env_start "$E2E_STATE"
trap 'stop_instrument_sim; kill_loader; wine_env_stop' EXIT
wine_use_pty_shim "$PTY_SHIM"

# The first program a new prefix starts can take far longer than any later one (Wine is
# still finishing the prefix): one start, given a generous time, that no scenario pays for.
wine64_run "$LOADER_EXE" >/dev/null 2>&1 &
LOADER_PID=$!
if drv wait-window 90000 >/dev/null; then stop_loader >/dev/null; else kill_loader; fi

# One wineserver that stays while the scenarios run: the serial-port list is volatile, and a
# server that ends after a few idle seconds (between the port list's writing and the
# program's start, on a busy machine) takes it along, and the program finds no port. The
# server of the start above is let go first.
wineserver_cmd=${WINESERVER:-/usr/lib/wine/wineserver}
wine_settle

# Whether this prefix's running wineserver is one that stays ("-p" with no time): a server that
# a program started ends as soon as its last program does (the packaged wrapper starts it with
# -p0), and `wineserver -p` starts nothing while one runs.
persistent_server_runs() {
  local pid
  for pid in $(prefix_wineservers "$WINEPREFIX"); do
    tr '\0' '\n' 2>/dev/null <"/proc/$pid/cmdline" | grep -qx -- '-p' && return 0
  done
  return 1
}

# Before each scenario: the persistent server, started anew where a scenario ended it. A server
# that a program started in between (its -p0 server was found serving a scenario: in a gap
# between two programs it ended, took the port list along, and the scenario's next port list
# could not be written) is ended first.
keep_the_server() {
  "$wineserver_cmd" -p >/dev/null 2>&1 && return 0
  persistent_server_runs && return 0
  "$wineserver_cmd" -k >/dev/null 2>&1
  "$wineserver_cmd" -w >/dev/null 2>&1
  "$wineserver_cmd" -p >/dev/null 2>&1 || echo "shard $index: no persistent wineserver before $1" >&2
}

# Run in the scenario's subshell as it ends. A failure says whether the program had already
# gone (and with which exit code) and whether the shard's server was still there: a program
# that vanished and a server that ended look alike from the driver's side.
after_scenario() {
  if [ "$1" != 0 ]; then
    if [ -n "${LOADER_PID:-}" ] && ! kill -0 "$LOADER_PID" 2>/dev/null; then
      wait "$LOADER_PID"
      echo "  the program had already ended, exit code $?" >&2
      wine_said "$E2E_STATE/loader.stderr"
    fi
    persistent_server_runs || echo "  the shard's persistent wineserver was gone" >&2
  fi
  dfu_sim_stop
  stop_instrument_sim
}

for file in tests/e2e/*/scenarios.sh; do
  source "$file"
done
for name in "$@"; do
  CURRENT_SCENARIO=$name
  rm -f "$E2E_STATE/loader.stderr"
  keep_the_server "$name"
  start=$(date +%s)
  if ( set -o pipefail; trap 'after_scenario $?' EXIT; attach_instruments && "scenario_$name" ) \
       >"$E2E_LOGS/$name.log" 2>&1; then
    verdict=PASS
  else
    verdict=FAIL
    shot failure >>"$E2E_LOGS/$name.log" 2>&1
    kill_loader
    wine_settle  # gone before the next scenario starts its own
    # What the simulators saw, kept beside the scenario's log: the next scenario starts them anew.
    for kept in "$E2E_STATE"/*.events "$E2E_STATE"/*.rx "$E2E_STATE"/instrument-sim.log "$E2E_STATE"/dfu-sim.out \
        "$E2E_STATE"/loader.stderr; do
      [ -f "$kept" ] && cp "$kept" "$E2E_LOGS/$name.$(basename "$kept")"
    done
  fi
  # The Wine starts that this scenario's programs needed again, in its log.
  [ -s "${FWL_WINE_RETRIES:-}" ] && grep -F " in $name: " "$FWL_WINE_RETRIES" >>"$E2E_LOGS/$name.log"
  seconds=$(( $(date +%s) - start ))
  echo "$verdict $seconds" >"$E2E_LOGS/$name.result"
  echo "$verdict $name ($seconds s)"
  LOADER_PID=
done
# Scenario functions run in subshells: a loader one of them left behind is ended here.
"${WINESERVER:-/usr/lib/wine/wineserver}" -k >/dev/null 2>&1 || true
