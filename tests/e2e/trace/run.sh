#!/usr/bin/env bash
# Runs the diagnostic output window's Windows test program under Wine and Xvfb:
#   tests/e2e/trace/run.sh [Windows build dir] [host build dir, unused]
# The window opens once per process, so the test of a lost edit control runs in a process of
# its own. Ends with "trace e2e: PASS, N passed, M failed" or "trace e2e: FAIL (...), ...".
set -u
cd "$(dirname "$0")/../../.."
win_build=$(realpath "${1:-build/win64}")

test_exe=$win_build/tests/e2e/trace/diag_window_e2e.exe
if [ ! -e "$test_exe" ]; then
  echo "trace e2e: FAIL (missing $test_exe), 0 passed, 1 failed"
  exit 1
fi

source tools/wine-env.sh
state=$win_build/trace-e2e-state
wine_env_start "$state"
trap wine_env_stop EXIT
logs=$state/logs
rm -rf "$logs"
mkdir -p "$logs"

passed=0 failed=0
for suite in DiagWindowTest DiagEditLost; do
  out=$logs/$suite.out
  WINE64=$WINE64 timeout 120 "$WINE_START" "$test_exe" --gtest_filter="$suite.*" 2>&1 | tr -d '\r' | tee "$out"
  rc=${PIPESTATUS[0]}
  p=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\.$/\1/p' "$out")
  f=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?, listed below:$/\1/p' "$out")
  p=${p:-0} f=${f:-0}
  [ "$rc" != 0 ] && [ "$f" = 0 ] && f=1  # the program ended badly without a test failing
  passed=$((passed + p)) failed=$((failed + f))
done
if [ "$failed" = 0 ] && [ "$passed" -gt 0 ]; then
  echo "trace e2e: PASS, $passed passed, $failed failed"
  exit 0
fi
echo "trace e2e: FAIL (log in $logs), $passed passed, $failed failed"
exit 1
