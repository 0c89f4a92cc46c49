#!/usr/bin/env bash
# Runs every end-to-end scenario against the win64 build under Wine and Xvfb:
#   tests/e2e/run.sh [win64 build dir] [host build dir] [scenario name filter]
# The host build provides the simulators and the pty shim (built without sanitizers: the
# shim is preloaded into Wine).
# Screenshots go to <build dir>/e2e-shots. Ends with "N passed, M failed".
set -u
cd "$(dirname "$0")/../.."
export E2E_BUILD=$(realpath "${1:-build/win64}")
export E2E_HOST_BUILD=$(realpath "${2:-build/host}")
filter=${3:-}
source tools/wine-env.sh
source tests/e2e/lib.sh
rm -rf "$SHOTS"; mkdir -p "$SHOTS"

export E2E_STATE=$E2E_BUILD/e2e-state
wine_env_start "$E2E_STATE"
trap 'stop_instrument_sim; kill_loader; wine_env_stop' EXIT
wine_use_pty_shim "$PTY_SHIM"

# The first program a new prefix starts can take far longer than any later one (Wine is
# still finishing the prefix): one start, given a generous time, that no scenario pays for.
wine64_run "$LOADER_EXE" >/dev/null 2>&1 &
LOADER_PID=$!
if drv wait-window 90000 >/dev/null; then stop_loader >/dev/null; else kill_loader; fi

passed=0 failed=0 failures=()
for file in tests/e2e/*/scenarios.sh; do
  source "$file"
done
for name in $(declare -F | awk '{print $3}' | grep '^scenario_' | sed 's/^scenario_//'); do
  [ -n "$filter" ] && [[ $name != *$filter* ]] && continue
  CURRENT_SCENARIO=$name
  start=$(date +%s)
  if ( set -o pipefail; trap stop_instrument_sim EXIT; attach_instruments && "scenario_$name" ); then
    passed=$((passed + 1)); echo "PASS $name ($(( $(date +%s) - start )) s)"
  else
    failed=$((failed + 1)); failures+=("$name"); echo "FAIL $name"
    shot failure
    kill_loader
  fi
  LOADER_PID=
done
# Scenario functions run in subshells: a loader one of them left behind is ended here.
"${WINESERVER:-/usr/lib/wine/wineserver}" -k >/dev/null 2>&1 || true
[ "${#failures[@]}" -gt 0 ] && echo "failed: ${failures[*]}"
echo "e2e: $passed passed, $failed failed"
[ "$failed" = 0 ]
