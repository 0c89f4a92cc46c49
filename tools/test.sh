#!/usr/bin/env bash
# The project's whole test run, from a fresh Debian 12 machine: installs what is missing,
# builds every preset, runs the host tests (under AddressSanitizer and UBSan), the threaded
# tests under ThreadSanitizer, the fuzz targets for a bounded time, and every end-to-end
# scenario under Wine. Ends with one line "tests: N passed, M failed".
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${FWL_JOBS:-2}
logs=$root/build/test-logs
passed=0 failed=0 broken=()

bash tools/install-deps.sh || { echo "tests: 0 passed, 1 failed"; exit 1; }
rm -rf "$logs"; mkdir -p "$logs"
# Every Wine start of the layers, and every one made again (tools/wine-start), a line each.
export FWL_WINE_STARTS=$logs/wine-starts FWL_WINE_RETRIES=$logs/wine-start-retries
: >"$FWL_WINE_STARTS"; : >"$FWL_WINE_RETRIES"

# The scrambled form of the test builds' access word "TestMasterWord16".
test_word_setting=-DFWL_ACCESS_WORD_SCRAMBLED='SdrsL`rsdqVnqc05'
# A throwaway code-signing certificate, made anew for every run, so that the signing of the
# program, STDFU.dll, the uninstaller and the installer runs every time; the installer layer
# verifies each signature against it.
signing=$root/build/test-signing
mkdir -p "$signing"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout "$signing/key.pem" -out "$signing/cert.pem" \
  -subj "/CN=FirmwareLoader test signing (throwaway)/O=ORSEL test builds" -addext "extendedKeyUsage=codeSigning" \
  >"$logs/test-signing.log" 2>&1 || { echo "making the test signing certificate failed"; cat "$logs/test-signing.log"; }
windows_settings=("$test_word_setting" -DFWL_SIGN_CERT="$signing/cert.pem" -DFWL_SIGN_KEY="$signing/key.pem")
# The host builds carry line tables only: the sanitizers' and the fuzzers' reports name the
# file and line all the same, and the full debug information cost a sixth of their compile.
line_tables=(-DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")

build() {  # build <name> <preset> [cmake args...]
  local name=$1 preset=$2; shift 2
  echo "== build $name${BUILD_TARGETS:+ (${BUILD_TARGETS// /, })}"
  # shellcheck disable=SC2086
  if cmake --preset "$preset" -B "build/$name" -DFWL_WERROR=ON "$@" >"$logs/$name-configure.log" 2>&1 &&
     nice cmake --build "build/$name" -j"$jobs" ${BUILD_TARGETS:+--target $BUILD_TARGETS} >>"$logs/$name-build.log" 2>&1; then
    return 0
  fi
  tail -n 40 "$logs/$name-configure.log" "$logs/$name-build.log"
  failed=$((failed + 1)); broken+=("build $name")
  return 1
}

count() {  # count <name> <log> <exit code>: adds a runner's "N passed, M failed" line to the
  # totals; a runner without that line counts as one test, judged by its exit code.
  local line p f
  line=$(grep -oE '[0-9]+ passed, [0-9]+ failed' "$2" | tail -1)
  if [ -n "$line" ]; then
    p=${line%% passed*}; f=${line##*, }; f=${f%% failed}
  elif [ "$3" = 0 ]; then p=1 f=0
  else p=0 f=1
  fi
  [ "$3" = 0 ] || [ "$f" != 0 ] || f=1
  passed=$((passed + p)); failed=$((failed + f))
  [ "$f" = 0 ] || broken+=("$1")
}

ctest_only() {  # ctest_only <name> <build dir>: its log in $logs/<name>.log, counted by count_ctest
  (cd "$2" && nice ctest --output-on-failure -j"$jobs" --timeout 600) >"$logs/$1.log" 2>&1
}
count_ctest() {  # count_ctest <name>
  tail -3 "$logs/$1.log"
  grep -q 'No tests were found' "$logs/$1.log" && { echo "$1: no tests" >&2; failed=$((failed + 1)); return; }
  local total fails
  total=$(grep -oE 'tests failed out of [0-9]+' "$logs/$1.log" | grep -oE '[0-9]+$')
  fails=$(grep -oE '[0-9]+ tests failed' "$logs/$1.log" | grep -oE '^[0-9]+')
  if [ -z "$total" ]; then failed=$((failed + 1)); broken+=("$1"); return; fi
  passed=$((passed + total - fails)); failed=$((failed + fails))
  [ "$fails" = 0 ] || { broken+=("$1"); grep -A30 'The following tests FAILED' "$logs/$1.log"; }
}

# The Wine layers mostly wait (on the line, the simulated flash, a box), so they run in the
# background as soon as the simulators and their Windows build are there, while the host builds
# and tests go on beside them; the builds are niced so that the waiting Wine programs keep
# their pace. The scenarios, the longest of them, start first: once the programs they run are
# built (SCENARIO_TARGETS), while the rest of their build goes on.
SCENARIO_TARGETS="FirmwareLoader ui_driver stdfu stdfu_loopback winusb_fake winusb_open_probe dfu_transfer_probe taskbar_list_double"
wine_layers() {  # wine_layers <Windows build>: each layer's log in $logs/<name>.log, its exit code in $logs/<name>.rc
  local script name
  for script in tests/e2e/*/run.sh; do
    name=e2e-$(basename "$(dirname "$script")")
    [ "$name" = e2e-installer ] && continue  # started once both Windows builds are done
    layer "$name" bash "$script" "$1" build/e2e-host >"$logs/$name.log" 2>&1
  done
  wait
}
layer() {  # layer <name> <command...>: runs it, keeps its exit code and its time
  local name=$1 start=$SECONDS rc; shift
  "$@"; rc=$?
  echo "$rc" >"$logs/$name.rc"
  echo "$name $((SECONDS - start))" >>"$logs/times"
  return "$rc"
}
timed() {  # timed <name> <command...>: the same for the foreground steps
  local name=$1 start=$SECONDS rc; shift
  "$@"; rc=$?
  echo "$name $((SECONDS - start))" >>"$logs/times"
  return "$rc"
}

: >"$logs/times"
e2e_pid= wine_pid= smoke_pid=
background_layers=()
# The build that technicians get is the 32-bit one: every scenario runs on it where this
# machine runs 32-bit code, and the 64-bit build keeps a smoke set of its own (it is what
# catches a width assumption the other way). Elsewhere the scenarios run on win64, and the
# run says so: that line is no pass.
source tools/wine-env.sh
if why_not=$(machine_runs_32bit_code); then
  scenario_build=win32
else
  scenario_build=win64
  echo "win32 layer: not run: $why_not"
fi
mapfile -t win64_smoke < <(sed -n 's/^\([a-z0-9_]\+\)$/\1/p' tests/e2e/win64-smoke.txt)

# One Wine prefix made while the first builds run; every Wine layer's prefix is a copy of it
# (tools/wine-env.sh). A layer that finds none makes its own.
rm -rf build/wine-template
( wine_env_start build/wine-template && wine_env_stop ) >"$logs/wine-template.log" 2>&1 &
template_pid=$!
export FWL_WINE_TEMPLATE=$root/build/wine-template/wineprefix

# The simulators and the pty shims for the Wine runs, without sanitizers: the shims are
# preloaded into Wine, which an ASan library cannot be.
echo "== build e2e-host"
if timed "build e2e-host" eval 'cmake --preset host -B build/e2e-host "${line_tables[@]}" >"$logs/e2e-host-configure.log" 2>&1 &&
     nice cmake --build build/e2e-host -j"$jobs" --target instrument-sim pty_modem_shim pty_modem_shim32 dfu-sim >"$logs/e2e-host-build.log" 2>&1' &&
   BUILD_TARGETS=$SCENARIO_TARGETS timed "build $scenario_build, the scenarios' programs" build "$scenario_build" \
     "$scenario_build" "${windows_settings[@]}"; then
  wait "$template_pid" || echo "the template Wine prefix was not made: each layer makes its own ($logs/wine-template.log)"
  echo "== test the scenarios on $scenario_build (in the background)"
  layer e2e bash tests/e2e/run.sh "build/$scenario_build" build/e2e-host >"$logs/e2e.log" 2>&1 &
  e2e_pid=$!
  background_layers=(e2e)
  if timed "build $scenario_build" build "$scenario_build" "$scenario_build" "${windows_settings[@]}"; then
    echo "== test the other Wine layers on $scenario_build (in the background)"
    wine_layers "build/$scenario_build" &
    wine_pid=$!
    background_layers+=($(for script in tests/e2e/*/run.sh; do
      name=e2e-$(basename "$(dirname "$script")"); [ "$name" = e2e-installer ] || echo "$name"; done))
  fi
else
  failed=$((failed + 1)); broken+=("e2e build")
fi

# The other width: compiled with the test word as well; on a machine that runs the scenarios
# on win32, win64 runs its smoke set beside them. Where this machine runs no 32-bit code, the
# win32 build is what ships and what the installer and static layers read: its test programs,
# which nothing here could run, are not built (a machine that runs them builds them).
other_build=win64 other_settings=(-DFWL_WINE_TEST_PROGRAMS=ON)
[ "$scenario_build" = win64 ] && other_build=win32 other_settings=(-DFWL_WINE_TEST_PROGRAMS=OFF)
if timed "build $other_build" build "$other_build" "$other_build" "${windows_settings[@]}" "${other_settings[@]}" &&
   [ "$scenario_build" = win32 ] && [ -n "$wine_pid" ]; then
  echo "== test the win64 smoke set (in the background)"
  layer e2e-win64-smoke bash tests/e2e/run.sh build/win64 build/e2e-host "${win64_smoke[@]}" \
    >"$logs/e2e-win64-smoke.log" 2>&1 &
  smoke_pid=$!
  background_layers+=(e2e-win64-smoke)
fi

# The static checks read the win32 build, and write only in a folder of their own there.
static_pid=
if [ -f build/win32/CMakeCache.txt ]; then
  timed "test static" bash tests/static/run.sh build/win32 build/e2e-host >"$logs/static.log" 2>&1 &
  static_pid=$!
fi

# The installer of the build the scenarios run on (the 32-bit one into a WoW64 prefix where
# this machine runs 32-bit code), once both Windows builds are done: it builds its installers
# in their folders, which nothing else builds in from here on, and mostly waits on Wine, so it
# runs beside the host builds too.
installer_pid=
if [ -n "$wine_pid" ] && [ -f build/win32/CMakeCache.txt ]; then
  layer e2e-installer bash tests/e2e/installer/run.sh "build/$scenario_build" build/e2e-host \
    >"$logs/e2e-installer.log" 2>&1 &
  installer_pid=$!
  background_layers+=(e2e-installer)
fi

# The host builds first, then their tests side by side. The fuzz targets run for a bounded
# time each and take whatever CPU is left in it: beside the host tests, which wait in part
# (threads, time-outs), they fill those waits. (Host tests started as soon as their build was
# done slowed the next builds and left the fuzz targets both cores at the end: 175 CPU-s of
# fuzzing against 115, the run's last 97 s spent on it alone.)
host_pids=() host_tested=()
host_tests() {  # host_tests <name>: its tests in the background, counted at the end
  echo "== test $1 (in the background)"
  timed "test $1" ctest_only "$1" "build/$1" &
  host_pids+=($!); host_tested+=("$1")
}
host_built=0 tsan_built=0
timed "build host" build host host -DFWL_SANITIZE=ON "${line_tables[@]}" && host_built=1
BUILD_TARGETS=fwl_unit_tests timed "build host-tsan" build host-tsan host-tsan "${line_tables[@]}" && tsan_built=1
timed "build fuzz" build fuzz fuzz "${line_tables[@]}" && host_tests fuzz
[ "$host_built" = 1 ] && host_tests host
[ "$tsan_built" = 1 ] && host_tests host-tsan
[ "${#host_pids[@]}" -gt 0 ] && wait "${host_pids[@]}"
for name in "${host_tested[@]}"; do
  echo "== test $name"
  count_ctest "$name"
done
if [ -n "$static_pid" ]; then
  wait "$static_pid"; rc=$?
  echo "== test static"
  tail -5 "$logs/static.log"
  count static "$logs/static.log" "$rc"
fi

if [ -n "$e2e_pid" ]; then
  wait "$e2e_pid"
  [ -n "$wine_pid" ] && wait "$wine_pid"
  [ -n "$smoke_pid" ] && wait "$smoke_pid"
  [ -n "$installer_pid" ] && wait "$installer_pid"
  for name in "${background_layers[@]}"; do
    echo "== test $name"
    tail -5 "$logs/$name.log" 2>/dev/null
    if [ -f "$logs/$name.rc" ]; then count "$name" "$logs/$name.log" "$(cat "$logs/$name.rc")"
    else echo "$name did not run"; failed=$((failed + 1)); broken+=("$name"); fi
  done
  # The logs of the scenarios that failed, each on its own.
  for name in e2e e2e-win64-smoke; do
    [ -f "$logs/$name.log" ] && grep -q '^---- ' "$logs/$name.log" && sed -n '/^---- /,$p' "$logs/$name.log"
  done
fi

for exe in build/win64/src/app/program/FirmwareLoader.exe build/win32/src/app/program/FirmwareLoader.exe; do
  [ -f "$exe" ] || continue
  foreign=$(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name/ {print $3}' | grep -viE '^(kernel32|user32|gdi32|comctl32|comdlg32|advapi32|version|setupapi|msvcrt|ws2_32|winusb|winmm|ole32|shell32|stdfu)\.dll$')
  if [ -n "$foreign" ]; then echo "$exe imports non-system DLLs: $foreign"; failed=$((failed + 1)); broken+=("imports");
  else passed=$((passed + 1)); fi
done

echo "== time of each layer (seconds; the Wine layers ran beside the host builds)"
awk '{ t = $NF; $NF = ""; printf "  %-22s %5d\n", $0, t }' "$logs/times"
echo "  whole run              $SECONDS"
# Wine starts by the kind of prefix they ran in (the scenarios' shards counted together).
echo "wine starts: $(grep -c . "$FWL_WINE_STARTS") ($(awk '{ sub(/\/wineprefix$/, "", $1); sub(/.*\/build\//, "", $1);
  sub(/-[0-9]+$/, "", $1); n[$1]++ } END { for (k in n) { printf "%s%s %d", sep, k, n[k]; sep = ", " } }' "$FWL_WINE_STARTS"))"
echo "wine start retries: $(grep -c . "$FWL_WINE_RETRIES")"
[ -s "$FWL_WINE_RETRIES" ] && sed 's/^/  /' "$FWL_WINE_RETRIES"
[ "$scenario_build" = win64 ] && { echo "win32 layer: not run: $why_not"; echo "  (the scenarios ran on win64)"; }
[ "${#broken[@]}" -gt 0 ] && echo "failing: ${broken[*]}"
echo "tests: $passed passed, $failed failed"
[ "$failed" = 0 ]
