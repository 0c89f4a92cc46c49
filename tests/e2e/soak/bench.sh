#!/usr/bin/env bash
# Benchmark (prints figures, asserts nothing but the cycles themselves): one run of the
# program through many update cycles against the simulators at fast timing, a fault every
# few cycles (tests/e2e/soak/scenarios.sh). Prints what the program holds after cycle 1 and
# at the end (handles, GDI and USER objects, working set, as Wine reports them) and the
# time per cycle; nothing it holds should grow from one to the other.
#   tests/e2e/soak/bench.sh [Windows build dir] [host build dir] [cycles, default 50]
set -u
cd "$(dirname "$0")/../../.."
cycles=${3:-50}
source tools/wine-env.sh
# By default the build that ships (build/win32), or build/win64 where no 32-bit code runs;
# the simulators of the test command's own host build (without sanitizers).
export E2E_BUILD=$(realpath -m "${1:-build/$(default_windows_preset)}")
export E2E_HOST_BUILD=$(realpath -m "${2:-build/e2e-host}")
echo "soak: measuring $(windows_build_label "$E2E_BUILD")"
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
