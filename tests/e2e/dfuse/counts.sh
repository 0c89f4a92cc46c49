# Sourced by the DFU runners (tests/e2e/dfuse/run.sh, tests/e2e/winusb/run.sh) after
# tools/wine-env.sh: their checks and Windows test programs add up in $passed and $failed;
# logs go to $state.
passed=0 failed=0

check() {  # check <description> <command...>
  local what=$1; shift
  if "$@" >>"$state/checks.log" 2>&1; then
    passed=$((passed + 1)); echo "PASS $what"
  else
    failed=$((failed + 1)); echo "FAIL $what (see $state/checks.log)"
  fi
}

run_gtest() {  # run_gtest <log name> <program> [args]: a GoogleTest program under Wine
  local log=$state/$1.out; shift
  wine64_run "$@" 2>&1 | tr -d '\r' | tee "$log"
  local rc=${PIPESTATUS[0]} ok bad
  ok=$(grep -oE '^\[  PASSED  \] [0-9]+' "$log" | grep -oE '[0-9]+$')
  bad=$(grep -cE '^\[  FAILED  \] .*\([0-9]+ ms\)$' "$log")
  passed=$((passed + ${ok:-0}))
  failed=$((failed + bad))
  [ "$rc" = 0 ] || [ "$bad" != 0 ] || failed=$((failed + 1))
}

add_counts() {  # add_counts <log>: a runner's last "N passed, M failed" line
  local line
  line=$(grep -oE '[0-9]+ passed, [0-9]+ failed' "$1" | tail -1)
  if [ -z "$line" ]; then failed=$((failed + 1)); return; fi
  passed=$((passed + ${line%% passed*}))
  line=${line##*, }
  failed=$((failed + ${line%% failed}))
}
