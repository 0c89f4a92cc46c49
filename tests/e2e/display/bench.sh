#!/usr/bin/env bash
# Figures of the display upload through the program under Wine (a benchmark, not a test):
#   tests/e2e/display/bench.sh [Windows build dir] [host build dir] [MiB at line rate] [MiB for memory]
# A .tft of 1 MiB (default) goes to a simulated 5xxx instrument whose display controller
# takes it at 115200 baud; the wall time from the press on "Обновить прошивку LCD" to the
# success box is set against the floor that the line and the upload's own pauses impose.
# The program's CPU time and peak memory are read from /proc. A second file (16 MiB by
# default) goes through with the line's time left out (pace=0), for the memory figure. Last,
# the CPU that Wine's serial emulation spends while the link merely waits for a reply.
set -u
cd "$(dirname "$0")/../../.."
line_mib=${3:-1}
memory_mib=${4:-16}
source tools/wine-env.sh
# By default the build that ships (build/win32), or build/win64 where no 32-bit code runs;
# the simulators of the test command's own host build (without sanitizers).
export E2E_BUILD=$(realpath -m "${1:-build/$(default_windows_preset)}")
export E2E_HOST_BUILD=$(realpath -m "${2:-build/e2e-host}")
echo "display bench: measuring $(windows_build_label "$E2E_BUILD")"
source tests/e2e/lib.sh
source tests/e2e/display/scenarios.sh
bench_env_start display-bench

# Numbers are read and printed with a decimal point, whatever the locale Wine runs in.
calc() { LC_ALL=C awk "$@"; }

# The time of one byte at 115200 baud, in ms.
byte_ms=$(calc 'BEGIN { printf "%.6f", 10 / 115200 * 1000 }')

ticks() { calc '{ print $14 + $15 }' "/proc/$1/stat"; }  # user + system, in clock ticks
hz=$(getconf CLK_TCK)
peak_kib() { awk '/^VmHWM/ { print $2 }' "/proc/$1/status"; }

# The wineserver of this prefix (every Wine prefix has its own).
prefix_wineserver() {
  local pid
  pid=$(prefix_wineservers "$WINEPREFIX" | head -n 1)
  [ -n "$pid" ] && echo "$pid"
}

# The time between two events of the simulator's log, in ms: event_ms FIRST LAST.
event_span_ms() {
  calc -v a="$1" -v b="$2" '{ t = $1; $1 = ""; sub(/^ /, "") } $0 == a && !s { s = t } $0 == b { e = t } END { printf "%.0f", (e - s) * 1000 }' "$DISPLAY_EVENTS"
}

run() {  # run MiB PACE
  local size=$(( $1 * 1048576 )) pace=$2
  local blocks=$(( (size + 4095) / 4096 ))
  display_attach 5 "pace=$pace" && display_make_tft "$size" && display_offer || return 1
  local pid server; pid=$(loader_unix_pid) || { echo "the program's process was not found" >&2; return 1; }
  server=$(prefix_wineserver) || { echo "the prefix's wineserver was not found" >&2; return 1; }
  local cpu0 main0 server0 peak0 wall
  cpu0=$(ticks "$pid"); main0=$(ticks "$pid/task/$pid"); server0=$(ticks "$server"); peak0=$(peak_kib "$pid")
  wall=$(drv mark \; click 1026 \; expect-box "$DISPLAY_DONE" 3600000 \; since-mark | tail -1) || return 1
  local cpu=$(( $(ticks "$pid") - cpu0 )) main=$(( $(ticks "$pid/task/$pid") - main0 ))
  local server_cpu=$(( $(ticks "$server") - server0 )) peak=$(peak_kib "$pid")
  drv answer-box $DISPLAY_IDOK >/dev/null || return 1
  display_expect_received || return 1
  local line=0
  [ "$pace" = 1 ] && line=1
  # The floor, in ms: the pauses of the upload as written, and the line's time for every byte
  # that crosses the display controller's line (commands, data, replies).
  calc -v wall="$wall" -v cpu="$cpu" -v main="$main" -v server="$server_cpu" -v hz="$hz" -v size="$size" -v blocks="$blocks" \
      -v b="$byte_ms" -v line="$line" -v peak="$peak" -v peak0="$peak0" -v mib="$1" -v pace="$pace" \
      -v window="$(event_span_ms 'instrument ;SET:FWLCDON' 'display rest')" '
  BEGIN {
    whmi = length("whmi-wri " size ",115200,a") + 3
    identify = 100 + 50 + 200 + 100            # the new link identifies the instrument first
    start = 100                                 # the panel settles
    handshake = 3 * 500 + 2000 + 2500          # pause after each handshake write; waits after OK and comok
    acks = (blocks + 1) * 30                   # after the announcement and after every block
    closing = 300 + 2000 + 900                 # full bar, the wait before "rest", the next offer
    complete = 900                              # the pane cleared before the box
    bytes = line ? (10 + 72) + (whmi + 1) + (size + blocks) + (7 + 4) : 0
    linems = bytes * b
    floor = identify + start + handshake + acks + closing + complete + linems
    # The window the simulator sees: from the pass-through command to "rest".
    wfloor = 500 + 2000 + 500 + 2500 + 500 + acks + 300 + 2000 + 900 + linems
    printf "%d MiB at %s: %d blocks\n", mib, (line ? "115200 baud" : "no line time (pace=0)"), blocks
    printf "  floor %.0f ms = identification %d + start %d + handshake %d + %d x 30 ms + closing %d + completion %d + line %.0f (%d bytes)\n", floor, identify, start, handshake, blocks + 1, closing, complete, linems, bytes
    printf "  wall (press to success box) %d ms, ratio %.4f\n", wall, wall / floor
    printf "  simulator window (pass-through to rest) %d ms, floor %.0f ms, ratio %.4f\n", window, wfloor, window / wfloor
    printf "  CPU of the program %.2f s = %.2f %% of wall (its main thread, where the upload runs, %.2f s = %.2f %%); wineserver %.2f s = %.2f %%\n", cpu / hz, cpu / hz * 100000 / wall, main / hz, main / hz * 100000 / wall, server / hz, server / hz * 100000 / wall
    printf "  peak memory of the program %d KiB (before the press %d KiB)\n", peak, peak0
  }'
  stop_loader
}

# The link waits for a reply that does not come (the controller falls silent at block 1):
# whatever CPU the program spends meanwhile is the cost of waiting for a character.
idle_wait() {
  display_attach 5 "silent-block=1" && display_make_tft 8192 && display_offer || return 1
  local pid server; pid=$(loader_unix_pid) && server=$(prefix_wineserver) || return 1
  drv click 1026 || return 1
  local tries
  for tries in $(seq 300); do
    [ "$(display_count_events "block 1 4096")" = 1 ] && break
    sleep 0.05
  done
  sleep 0.3
  local cpu0 main0 server0 start end
  cpu0=$(ticks "$pid"); main0=$(ticks "$pid/task/$pid"); server0=$(ticks "$server"); start=$(date +%s%N)
  sleep 3
  end=$(date +%s%N)
  calc -v cpu="$(( $(ticks "$pid") - cpu0 ))" -v main="$(( $(ticks "$pid/task/$pid") - main0 ))" \
      -v server="$(( $(ticks "$server") - server0 ))" -v hz="$hz" -v ms="$(( (end - start) / 1000000 ))" 'BEGIN {
    printf "While the link waits for a reply (%d ms of a silent controller): the program %.2f %% of a core (main thread %.2f %%), wineserver %.2f %%\n", ms, cpu / hz * 100000 / ms, main / hz * 100000 / ms, server / hz * 100000 / ms
  }'
  drv expect-box "$DISPLAY_TOO_SLOW" 10000 \; answer-box $DISPLAY_IDOK >/dev/null || return 1
  stop_loader
}

run "$line_mib" 1 && run "$memory_mib" 0 && idle_wait
