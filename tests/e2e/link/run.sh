#!/usr/bin/env bash
# Runs the link's Windows test program under Wine against simulated instruments on ptys:
#   tests/e2e/link/run.sh [Windows build dir] [host build dir] [gtest filter]
# Needs link_e2e.exe from the Windows build (win32 or win64) and instrument-sim and both pty
# shims from the host build. Ends with "link e2e: PASS, N passed, M failed" or "link e2e: FAIL (...), N passed,
# M failed" and a matching exit code.
set -u
cd "$(dirname "$0")/../../.."
win_build=$(realpath "${1:-build/win64}")
host_build=$(realpath "${2:-build/host}")
filter=${3:-*}

test_exe=$win_build/tests/e2e/link/link_e2e.exe
sim=$host_build/sim/serial/instrument-sim
source tools/wine-env.sh
shims=$(pty_shims "$host_build")
for needed in "$test_exe" "$sim" ${shims//:/ }; do
  if [ ! -e "$needed" ]; then
    echo "link e2e: FAIL (missing $needed)"
    exit 1
  fi
done

state=$win_build/link-e2e-state
wine_env_start "$state"
logs=$state/logs
rm -rf "$logs"
mkdir -p "$logs"

# role  COM number  simulator settings
ports=(
  "lat5    11 series=5"
  "cyr5    12 series=5,script=cyr"
  "cyr7    13 series=7,script=cyr,serial=712345"
  "lat8    14 series=8,version=3.10"
  "cyr8    15 series=8,script=cyr,version=3.10"
  "silent  16 mode=silent"
  "noword  17 mode=noword"
  "garbage 18 mode=garbage"
  "split   19 series=5,split-ms=300"
  "slow    20 series=5,delay-ms=600"
  "late    21 series=5,delay-ms=6000"
  "stalled 22 series=5,stall-after=0"
  "failwait 23 series=5"
)
specs=()
port_map=
for entry in "${ports[@]}"; do
  read -r role number settings <<<"$entry"
  specs+=("link=com$number,log=$logs/$role.rx,$settings")
  port_map+="$role=COM$number=Z:$logs/$role.rx;"
done

trap 'stop_instrument_sim; wine_env_stop' EXIT
if ! start_instrument_sim "$sim" "${specs[@]}"; then
  echo "link e2e: FAIL (the simulator did not start)"
  exit 1
fi

# Wine asks a port for its modem lines while it waits for characters; the shim answers for
# the ptys as a real port would, except for the failwait port, on which every comm wait fails
# (the shim tells when each failed, and to which thread).
wine_use_pty_shim "$shims"
FWL_PTY_FAIL_MODEM="0:$WINEPREFIX/dosdevices/com23" FWL_PTY_FAIL_MODEM_LOG=$logs/failwait.refused \
  LINK_E2E_REFUSALS="Z:$logs/failwait.refused" LINK_E2E_PORTS=$port_map wine64_run "$test_exe" --gtest_filter="$filter" 2>&1 | tr -d '\r' |
  tee "$logs/link_e2e.out"
rc=${PIPESTATUS[0]}
passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\.$/\1/p' "$logs/link_e2e.out")
failed=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?, listed below:$/\1/p' "$logs/link_e2e.out")
passed=${passed:-0} failed=${failed:-0}
if [ "$rc" = 0 ] && [ "$failed" = 0 ] && [ "$passed" -gt 0 ]; then
  echo "link e2e: PASS, $passed passed, $failed failed"
  exit 0
fi
[ "$failed" = 0 ] && failed=1  # the program ended badly without a test failing
echo "link e2e: FAIL (exit code $rc; log in $logs), $passed passed, $failed failed"
exit 1
