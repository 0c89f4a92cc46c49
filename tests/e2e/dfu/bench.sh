#!/usr/bin/env bash
# Benchmark (prints figures, asserts nothing): the whole control-unit update through the
# program under Wine, from the press of "Обновить прошивку прибора" to the success box
# that WM_DFU_DONE brings, for a 1 MiB image on a boot loader with dfu-sim's realistic
# timing, against the device's floor: the time its flash needs (the poll timeouts it asks
# for) and the time its requests take on the bus (each request of the update at the mean
# cost of a request through the same STDFU.dll, measured by dfu_transfer_probe on a second
# device). Also the program's CPU time over the run. The update runs twice: on a boot loader
# that can be read, so the write pass ends by reading the image back and comparing it, and
# on one without bitCanUpload, which is not read back; the difference is the check's cost.
#   tests/e2e/dfu/bench.sh [Windows build dir] [host build dir]
set -u
cd "$(dirname "$0")/../../.."
source tools/wine-env.sh
# By default the build that ships (build/win32), or build/win64 where no 32-bit code runs;
# the simulators of the test command's own host build (without sanitizers).
export E2E_BUILD=$(realpath -m "${1:-build/$(default_windows_preset)}")
export E2E_HOST_BUILD=$(realpath -m "${2:-build/e2e-host}")
echo "dfu bench: measuring $(windows_build_label "$E2E_BUILD")"
source tests/e2e/lib.sh
source tests/e2e/dfu/scenarios.sh
bench_env_start dfu-bench

# The realistic flash, as dfu-sim models it: 12.5 ms per KiB erased, 3 ms per KiB
# programmed, 1 ms per address command.
ERASE_US_PER_KIB=12500 PROGRAM_US_PER_KIB=3000 COMMAND_US=1000
SIZE=$((1024 * 1024))

# One update on a fresh boot loader: bench_update LABEL "DFU-SIM OPTIONS"; sets WALL_MS.
bench_update() {
  dfu_sim_start cu-a "--timing realistic $2" cu-b "--timing realistic" && dfu_register cu-a || exit 1
  data=$(dfu_data bench-image $SIZE) && file=$(dfu_file R7M_v124.dfu "0:$FLASH:$data") || exit 1
  dfu_offer_update "$file" || exit 1
  cp "$E2E_BUILD/tests/e2e/dfu/dfu_transfer_probe.exe" "$(dirname "$LOADER_EXE")/" || exit 1
  probe=$(wine64_run "$(dirname "$LOADER_EXE")/dfu_transfer_probe.exe" "$(dfu_path cu-b)" 2000 2>/dev/null | tr -d '\r')
  request_us=$(sed -n 's/.* requests, \([0-9]*\) us each$/\1/p' <<<"$probe")
  [ -n "$request_us" ] || { echo "bench: the transfer probe failed: $probe"; exit 1; }
  requests_before=$(dfu_info cu-a requests)

  ticks=$(getconf CLK_TCK)
  program_pid=$(loader_unix_pid) || { echo "bench: the program's process was not found"; exit 1; }
  # The whole process, and its first thread: the main thread, which runs the front end.
  cpu_ticks() { awk '{print $14 + $15}' "/proc/$program_pid/stat"; }
  main_ticks() { awk '{print $14 + $15}' "/proc/$program_pid/task/$program_pid/stat"; }
  cpu_before=$(cpu_ticks) main_before=$(main_ticks)
  times=$(drv mark \; click 1024 \; wait-text 1029 "$WRITE_CAPTION" 600000 \; since-mark \; expect-box "$CU_DONE" 600000 \; since-mark) || exit 1
  erase_ms=$(sed -n 1p <<<"$times") wall_ms=$(sed -n 2p <<<"$times")
  cpu_after=$(cpu_ticks) main_after=$(main_ticks)
  requests=$(( $(dfu_info cu-a requests) - requests_before ))
  drv answer-box $IDOK >/dev/null
  # dfu-sim reads less than 1 MiB at a time: the flash is compared in two halves.
  half=$((SIZE / 2))
  head -c $half "$data" >"$data.1" && tail -c $half "$data" >"$data.2" || exit 1
  dfu_client --path "$(dfu_path cu-a)" expect "$FLASH" "$data.1" >/dev/null &&
    dfu_client --path "$(dfu_path cu-a)" expect $((FLASH + half)) "$data.2" >/dev/null ||
    { echo "bench: flash differs from the image"; exit 1; }

  # The floor from what the device did: the sectors it erased, the bytes it programmed and
  # one address command per piece of the write, which the image is cut into along the
  # sectors (the erase commands carry their own address).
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
  erase_floor_ms=$((erased_kib * ERASE_US_PER_KIB / 1000))
  write_floor_ms=$(( (SIZE / 1024 * PROGRAM_US_PER_KIB + ${#sectors[@]} * COMMAND_US) / 1000 ))
  busy_floor_ms=$((erase_floor_ms + write_floor_ms))
  bus_ms=$((requests * request_us / 1000))
  floor_ms=$((busy_floor_ms + bus_ms))
  cpu_ms=$(( (cpu_after - cpu_before) * 1000 / ticks ))
  main_ms=$(( (main_after - main_before) * 1000 / ticks ))
  stop_loader >/dev/null
  dfu_sim_stop

  echo "dfu bench ($1): image 1024 KiB, ${#sectors[@]} sectors erased ($erased_kib KiB)"
  echo "dfu bench ($1): press of 1024 to WM_DFU_DONE: $wall_ms ms"
  echo "dfu bench ($1):   press to the write caption: $erase_ms ms (flash erase $erase_floor_ms ms)"
  echo "dfu bench ($1):   write caption to WM_DFU_DONE: $((wall_ms - erase_ms)) ms (flash write $write_floor_ms ms)"
  echo "dfu bench ($1): device floor $floor_ms ms: flash $busy_floor_ms ms + $requests requests at $request_us us ($bus_ms ms)"
  # The same update where every poll wait ends on Windows' 15.6 ms tick, as on Windows 11 for
  # a minimised window without the fine timer's opt-out: each wait the device asks for (a
  # sector's erase, a block's programming, an address command) rounded up to whole ticks.
  local kibs=() sector
  for sector in "${sectors[@]}"; do kibs+=("$(layout_kib "${sector#*:}")"); done
  LC_ALL=C awk -v l="$1" -v wall="$wall_ms" -v erase="$erase_ms" -v size="$SIZE" -v block=2048 \
      -v program_us="$PROGRAM_US_PER_KIB" -v erase_us="$ERASE_US_PER_KIB" -v command_us="$COMMAND_US" \
      -v kibs="${kibs[*]}" 'function late(ms) { return (ms <= 0 ? 0 : int((ms + 15.625 - 0.001) / 15.625) * 15.625 - ms) }
  BEGIN {
    n = split(kibs, k, " ")
    for (i = 1; i <= n; i++) { erase_late += late(k[i] * erase_us / 1000); command_late += late(command_us / 1000) }
    blocks = int((size + block - 1) / block)
    write_late = blocks * late(block / 1024 * program_us / 1000) + command_late
    printf "dfu bench (%s): with waits on the 15.6 ms tick (Windows 11, window minimised, no opt-out): erase %.0f ms (+%.0f), write %.0f ms (+%.0f), whole %.0f ms (+%.1f %%)\n", l, erase + erase_late, erase_late, wall - erase + write_late, write_late, wall + erase_late + write_late, 100 * (erase_late + write_late) / wall }'
  LC_ALL=C awk -v l="$1" -v w="$wall_ms" -v f="$floor_ms" -v b="$busy_floor_ms" -v c="$cpu_ms" -v m="$main_ms" 'BEGIN {
    printf "dfu bench (%s): ratio %.3f to the device floor (goal <= 1.05); %.3f to the flash alone\n", l, w / f, w / b
    printf "dfu bench (%s): program CPU %d ms, %.2f %% of wall (goal < 2 %%); main thread %d ms, %.2f %%\n", l, c, 100 * c / w, m, 100 * m / w }'
  WALL_MS=$wall_ms
}

bench_update "read back" ""
checked_ms=$WALL_MS
# bmAttributes 0x09: download and will-detach, no upload.
bench_update "not read back" "--attributes 9"
unchecked_ms=$WALL_MS
LC_ALL=C awk -v a="$checked_ms" -v b="$unchecked_ms" 'BEGIN {
  printf "dfu bench: reading back 1024 KiB adds %d ms, %.1f %% of the update without it (goal <= 10 %%)\n", a - b, 100 * (a - b) / b }'
