#!/usr/bin/env bash
# Benchmark (prints figures, asserts nothing but the cycles themselves): one run of the
# program through many update cycles against the simulators at fast timing, a fault every
# few cycles (tests/e2e/soak/scenarios.sh). Prints what the program holds after cycle 1 and
# at the end (handles, GDI and USER objects, working set, as Wine reports them) and the
# time per cycle; nothing it holds should grow from one to the other.
#   tests/e2e/soak/bench.sh [win64 build dir] [host build dir] [cycles, default 50]
set -u
cd "$(dirname "$0")/../../.."
export E2E_BUILD=$(realpath "${1:-build/win64}")
export E2E_HOST_BUILD=$(realpath "${2:-build/host}")
cycles=${3:-50}
source tools/wine-env.sh
source tests/e2e/lib.sh
source tests/e2e/dfu/scenarios.sh
source tests/e2e/display/scenarios.sh
source tests/e2e/soak/scenarios.sh
bench_env_start soak-bench

echo "soak: $cycles update cycles in one run of the program, a fault every $SOAK_FAULT_EVERY cycles"
started=$(date +%s)
if soak_run "$cycles"; then
  echo "soak: done in $(( $(date +%s) - started )) s"
else
  shot failure
  echo "soak: FAILED after $(( $(date +%s) - started )) s (screenshot in $SHOTS)"
  exit 1
fi
