#!/usr/bin/env bash
# Runs the shell's Windows test program under Wine and Xvfb, each suite in a process of its
# own (a start that takes the one-copy mark keeps it for the life of its process):
#   tests/e2e/shell/run.sh [Windows build dir] [host build dir, unused]
# Ends with "shell e2e: N passed, M failed" and "shell e2e: PASS" or "shell e2e: FAIL ...".
set -u
cd "$(dirname "$0")/../../.."
win_build=$(realpath "${1:-build/win64}")
test_exe=$win_build/tests/e2e/shell/shell_e2e.exe
if [ ! -e "$test_exe" ]; then
  echo "shell e2e: 0 passed, 1 failed"
  echo "shell e2e: FAIL (missing $test_exe)"
  exit 1
fi

source tools/wine-env.sh
state=$win_build/shell-e2e-state
wine_env_start "$state" || { echo "shell e2e: 0 passed, 1 failed"; exit 1; }
trap wine_env_stop EXIT
rm -f "$state"/*.out
source tests/e2e/dfuse/counts.sh

taskbar_double=$win_build/tests/e2e/taskbar/taskbar_list_double.dll
export FWL_TASKBAR_DOUBLE="Z:${taskbar_double//\//\\}"
for suite in KeepAwake OneCopyWithOtherRights OneCopyClosing OneCopyBusyWindow TaskbarFlash TaskbarListDouble; do
  run_gtest "$suite" "$test_exe" --gtest_filter="$suite.*"
done
echo "shell e2e: $passed passed, $failed failed"
if [ "$failed" = 0 ] && [ "$passed" -gt 0 ]; then echo "shell e2e: PASS"; exit 0; fi
echo "shell e2e: FAIL (logs in $state)"
exit 1
