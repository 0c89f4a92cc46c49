#!/usr/bin/env bash
# Runs the end-to-end scenarios against a Windows build (win32, the build that ships, or
# win64) under Wine and Xvfb:
#   tests/e2e/run.sh [Windows build dir] [host build dir] [part of a scenario's name ...]
# With parts of names, only the scenarios whose names hold one of them run.
# The host build provides the simulators and the pty shim (built without sanitizers: the
# shim is preloaded into Wine).
#
# The scenarios mostly wait (on the line, on the simulated flash, on a box), so they run in
# E2E_SHARDS (default 6) shards side by side, each with its own prefix, Xvfb, simulators and
# ports (tests/e2e/shard.sh). The shards are balanced by the scenarios' measured times
# (tests/e2e/durations.txt; this run's own times are written to <build dir>/e2e-durations.txt).
# Screenshots go to <build dir>/e2e-shots, each scenario's output to
# <build dir>/e2e-logs/<name>.log; a failing scenario's log is printed at the end.
# Ends with "e2e: N passed, M failed".
set -u
cd "$(dirname "$0")/../.."
export E2E_BUILD=$(realpath "${1:-build/win64}")
export E2E_HOST_BUILD=$(realpath "${2:-build/host}")
filters=("${@:3}")
shards=${E2E_SHARDS:-6}
export SHOTS=${SHOTS:-$E2E_BUILD/e2e-shots}
export E2E_LOGS=$E2E_BUILD/e2e-logs
rm -rf "$SHOTS" "$E2E_LOGS"
mkdir -p "$SHOTS" "$E2E_LOGS"
# Every Wine start made again (tools/wine-start): the test command's own list, or this run's.
export FWL_WINE_RETRIES=${FWL_WINE_RETRIES:-$E2E_LOGS/wine-start-retries}

# Every scenario function of the scenario files, in file order.
mapfile -t names < <(sed -n 's/^scenario_\([A-Za-z0-9_]*\)() *{.*/\1/p' tests/e2e/*/scenarios.sh |
  { if [ "${#filters[@]}" -gt 0 ]; then grep -F "${filters[@]/#/-e}"; else cat; fi })
if [ "${#names[@]}" = 0 ]; then
  echo "e2e: no scenario matches '${filters[*]}'"
  echo "e2e: 0 passed, 1 failed"
  exit 1
fi

# Longest first, each to the shard with the least time so far; a scenario without a
# measured time counts as 30 s.
mapfile -t plan < <(printf '%s\n' "${names[@]}" | awk -v shards="$shards" '
  FILENAME == ARGV[1] { seconds[$1] = $2; next }
  { s = ($1 in seconds) ? seconds[$1] : 30; print s, $1 }' tests/e2e/durations.txt - |
  sort -k1,1nr -k2 | awk -v shards="$shards" '
  { best = 0; for (k = 1; k < shards; k++) if (load[k] < load[best]) best = k
    load[best] += $1; list[best] = list[best] " " $2 }
  END { for (k = 0; k < shards; k++) if (list[k] != "") print k list[k] }')

pids=()
for line in "${plan[@]}"; do
  read -r index shard_names <<<"$line"
  # shellcheck disable=SC2086
  bash tests/e2e/shard.sh "$index" $shard_names &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done

passed=0 failed=0 failures=()
: >"$E2E_BUILD/e2e-durations.txt"
for name in "${names[@]}"; do
  result=$E2E_LOGS/$name.result
  if [ -f "$result" ] && read -r verdict seconds <"$result" && [ "$verdict" = PASS ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1)); failures+=("$name")
  fi
  [ -f "$result" ] && echo "$name ${seconds:-0}" >>"$E2E_BUILD/e2e-durations.txt"
done
for name in "${failures[@]}"; do
  echo "---- $name: $E2E_LOGS/$name.log"
  cat "$E2E_LOGS/$name.log" 2>/dev/null || echo "(the scenario never ran: see its shard's output above)"
done
[ "${#failures[@]}" -gt 0 ] && echo "failed: ${failures[*]}"
echo "wine start retries: $(cat "$FWL_WINE_RETRIES" 2>/dev/null | grep -c .)"
echo "e2e: $passed passed, $failed failed"
[ "$failed" = 0 ]
