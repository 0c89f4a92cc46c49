#!/usr/bin/env bash
# Runs every end-to-end scenario against the win64 build under Wine and Xvfb:
#   tests/e2e/run.sh [build dir] [scenario name filter]
# Screenshots go to <build dir>/e2e-shots. Ends with "N passed, M failed".
set -u
cd "$(dirname "$0")/../.."
export E2E_BUILD=$(realpath "${1:-build/win64}")
filter=${2:-}
source tools/wine-env.sh
source tests/e2e/lib.sh
rm -rf "$SHOTS"; mkdir -p "$SHOTS"

wine_env_start "$E2E_BUILD/e2e-state"
trap 'kill_loader; wine_env_stop' EXIT

passed=0 failed=0 failures=()
for file in tests/e2e/*/scenarios.sh; do
  source "$file"
done
for name in $(declare -F | awk '{print $3}' | grep '^scenario_' | sed 's/^scenario_//'); do
  [ -n "$filter" ] && [[ $name != *$filter* ]] && continue
  CURRENT_SCENARIO=$name
  start=$(date +%s)
  if ( set -o pipefail; "scenario_$name" ); then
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
