#!/usr/bin/env bash
# Benchmark (prints figures, asserts nothing): the whole control-unit update through the
# program under Wine, from the press of "Обновить прошивку прибора" to the success box
# that WM_DFU_DONE brings, for a 1 MiB image on a boot loader with dfu-sim's realistic
# timing, against the device's floor: the time its flash needs (the poll timeouts it asks
# for; the simulated bus itself costs nothing). Also the program's CPU time over the run.
#   tests/e2e/dfu/bench.sh [win64 build dir] [host build dir]
set -u
cd "$(dirname "$0")/../../.."
export E2E_BUILD=$(realpath "${1:-build/win64}")
export E2E_HOST_BUILD=$(realpath "${2:-build/host}")
source tools/wine-env.sh
source tests/e2e/lib.sh
source tests/e2e/dfu/scenarios.sh
export E2E_STATE=$E2E_BUILD/dfu-bench-state
SHOTS=$E2E_STATE/shots
CURRENT_SCENARIO=dfu-bench
wine_env_start "$E2E_STATE"
trap 'dfu_sim_stop; stop_instrument_sim; kill_loader; wine_env_stop' EXIT
wine_use_pty_shim "$PTY_SHIM"

# The realistic flash, as dfu-sim models it: 12.5 ms per KiB erased, 3 ms per KiB
# programmed, 1 ms per address command.
ERASE_US_PER_KIB=12500 PROGRAM_US_PER_KIB=3000 COMMAND_US=1000
SIZE=$((1024 * 1024))

dfu_sim_start cu-a "--timing realistic" && dfu_register cu-a || exit 1
data=$(dfu_data bench-image $SIZE) && file=$(dfu_file R7M_v124.dfu "0:$FLASH:$data") || exit 1
dfu_offer_update "$file" || exit 1

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$LOADER_PID/stat"; }
cpu_before=$(cpu_ticks)
wall_ms=$(drv mark \; click 1024 \; expect-box "$CU_DONE" 600000 \; since-mark) || exit 1
cpu_after=$(cpu_ticks)
drv answer-box $IDOK >/dev/null
dfu_client --path "$(dfu_path cu-a)" expect "$FLASH" "$data" || { echo "bench: flash differs from the image"; exit 1; }

# The floor from what the device did: the sectors it erased, the bytes it programmed and
# the one address command of the write (the erase commands carry their own address).
erased_kib=0
layout_kib() {  # the size in KiB of the program flash sector that starts at $1
  local offset=$(( $1 - FLASH ))
  if [ $offset -lt $((4 * 8192)) ]; then echo 8
  elif [ $offset -lt $((4 * 8192 + 3 * 32768)) ]; then echo 32
  else echo 256
  fi
}
IFS=, read -ra sectors <<<"$(dfu_info cu-a erased)"
for sector in "${sectors[@]}"; do erased_kib=$((erased_kib + $(layout_kib "${sector#*:}"))); done
floor_ms=$(( (erased_kib * ERASE_US_PER_KIB + SIZE / 1024 * PROGRAM_US_PER_KIB + COMMAND_US) / 1000 ))
cpu_ms=$(( (cpu_after - cpu_before) * 1000 / ticks ))
stop_loader >/dev/null

echo "dfu bench: image 1024 KiB, ${#sectors[@]} sectors erased ($erased_kib KiB)"
echo "dfu bench: press of 1024 to WM_DFU_DONE: $wall_ms ms"
echo "dfu bench: device floor: $floor_ms ms"
awk -v w="$wall_ms" -v f="$floor_ms" -v c="$cpu_ms" 'BEGIN {
  printf "dfu bench: ratio %.3f (goal <= 1.05)\n", w / f
  printf "dfu bench: program CPU %d ms, %.2f %% of wall (goal < 2 %%)\n", c, 100 * c / w }'
