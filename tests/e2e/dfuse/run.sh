#!/usr/bin/env bash
# Runs the DfuSe kit's Windows test programs under Wine against boot loaders simulated by
# dfu-sim, then has dfu-sim confirm the flash:
#   tests/e2e/dfuse/run.sh [Windows build dir] [host build dir] [gtest filter]
# Needs dfuse_e2e.exe, dfu_discovery_e2e.exe, stdfu_winusb_e2e.exe, stdfu/STDFU.dll and
# stdfu_loopback/STDFU.dll from the Windows build and dfu-sim from the host build.
# By default the programs reach dfu-sim through the forwarding STDFU.dll, and the real
# (WinUSB) STDFU.dll is only loaded and asked for a device that is not there. With
# DFUSE_E2E_STDFU=winusb the same programs run through the real STDFU.dll with the test
# winusb.dll of tests/e2e/winusb (tests/e2e/winusb/winusb.dll of the same build) beside it,
# every device path linked in the prefix to a file naming its device.
# Ends with "<label>: N passed, M failed" and "<label>: PASS" or "<label>: FAIL ...", with a
# matching exit code.
set -u
cd "$(dirname "$0")/../../.."
win_build=$(realpath "${1:-build/win64}")
host_build=$(realpath "${2:-build/host}")
filter=${3:-*}
stdfu=${DFUSE_E2E_STDFU:-forwarding}

test_exe=$win_build/tests/e2e/dfuse/dfuse_e2e.exe
discovery_exe=$win_build/tests/e2e/dfuse/dfu_discovery_e2e.exe
real_exe=$win_build/tests/e2e/dfuse/stdfu_winusb_e2e.exe
real_dll=$win_build/stdfu/STDFU.dll
sim=$host_build/sim/dfu/dfu-sim
case $stdfu in
  forwarding)
    label="dfuse e2e"
    state=$win_build/dfuse-e2e-state
    beside=("$win_build/stdfu_loopback/STDFU.dll") ;;
  winusb)
    label="dfuse e2e (real STDFU.dll)"
    state=$win_build/dfuse-winusb-e2e-state
    beside=("$real_dll" "$win_build/tests/e2e/winusb/winusb.dll") ;;
  *)
    echo "dfuse e2e: 0 passed, 1 failed"
    echo "dfuse e2e: FAIL (DFUSE_E2E_STDFU is forwarding or winusb, not $stdfu)"
    exit 1 ;;
esac
# A host build made for other simulators may not have built this one yet.
if [ ! -x "$sim" ] && [ -f "$host_build/CMakeCache.txt" ]; then
  nice cmake --build "$host_build" --target dfu-sim >"$host_build/dfu-sim-build.log" 2>&1
fi
for needed in "$test_exe" "$discovery_exe" "$real_exe" "$real_dll" "${beside[@]}" "$sim"; do
  if [ ! -e "$needed" ]; then
    echo "$label: 0 passed, 1 failed"
    echo "$label: FAIL (missing $needed)"
    exit 1
  fi
done

source tools/wine-env.sh
source tests/e2e/dfuse/wine_dfu_devices.sh
wine_env_start "$state"
# The test winusb.dll beside a program goes before Wine's own.
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winusb=n,b"
bin=$state/bin
real_bin=$state/real-bin
out=$state/out
rm -rf "$bin" "$real_bin" "$out"
mkdir -p "$bin" "$real_bin" "$out"
# Each test program finds STDFU.dll (and, for the real one, winusb.dll) beside itself.
cp "$test_exe" "$discovery_exe" "${beside[@]}" "$bin/"
cp "$real_exe" "$real_dll" "$real_bin/"

path_of() { dfu_device_path "e2e-$1"; }
if [ "$stdfu" = winusb ]; then
  for device in good oldversion writeerror unplug leave noleave failedbefore; do dfu_device_link "e2e-$device"; done
fi

# Old firmware in the flash, so that a sector left unerased or written in the wrong place shows.
head -c 1048576 /dev/urandom >"$out/old.bin"

rm -f "$state/port"
"$sim" --port 0 --port-file "$state/port" --lifetime 600 \
  --device "$(path_of good)" --preload "0:0x00400000:$out/old.bin" \
  --device "$(path_of oldversion)" --bcd-dfu 0x0110 \
  --device "$(path_of writeerror)" --write-error 3:3 \
  --device "$(path_of unplug)" --unplug dnload:6 \
  --device "$(path_of leave)" --reenumerate-ms 200 \
  --device "$(path_of noleave)" --attributes 0x03 \
  --device "$(path_of failedbefore)" --power-on-error 3 \
  >"$state/dfu-sim.out" 2>&1 &
sim_pid=$!
cleanup() {
  kill "$sim_pid" 2>/dev/null
  wait "$sim_pid" 2>/dev/null
  wine_env_stop
}
trap cleanup EXIT
for _ in $(seq 100); do
  [ -s "$state/port" ] && break
  sleep 0.05
done
if [ ! -s "$state/port" ]; then
  echo "$label: 0 passed, 1 failed"
  echo "$label: FAIL (dfu-sim did not start: $(cat "$state/dfu-sim.out"))"
  exit 1
fi
port=$(cat "$state/port")

source tests/e2e/dfuse/counts.sh
client() { "$sim" client --port "$port" "$@"; }
info_has() {  # info_has <device> <line>
  client --path "$(path_of "$1")" info | tee -a "$state/checks.log" | grep -qx "$2"
}
windows_out="Z:${out//\//\\}"

FWL_DFU_SIM=127.0.0.1:$port DFUSE_E2E_OUT=$windows_out run_gtest dfuse_e2e "$bin/dfuse_e2e.exe" --gtest_filter="$filter"
[ "$stdfu" = forwarding ] && run_gtest stdfu_winusb_e2e "$real_bin/stdfu_winusb_e2e.exe" --gtest_filter="$filter"

# Discovery's view: the devices registered in Wine's SetupAPI, then one of them gone.
wine_dfu_device_add e2e-good
wine_dfu_device_add e2e-oldversion "Second DFU device"
wine_dfu_device_add e2e-noleave ""
FWL_DFU_SIM=127.0.0.1:$port \
  DFU_E2E_DEVICES="$(path_of good)|ORSEL DFU boot loader;$(path_of oldversion)|Second DFU device;$(path_of noleave)|" \
  run_gtest dfu_discovery_three "$bin/dfu_discovery_e2e.exe" --gtest_filter="$filter"
wine_dfu_device_remove e2e-oldversion
wine_dfu_device_remove e2e-noleave
FWL_DFU_SIM=127.0.0.1:$port DFU_E2E_DEVICES="$(path_of good)|ORSEL DFU boot loader" \
  run_gtest dfu_discovery_one "$bin/dfu_discovery_e2e.exe" --gtest_filter="$filter"

if [ "$filter" = "*" ]; then
  # The firmware, byte for byte where it was written.
  check "first element in flash" client --path "$(path_of good)" expect 0x00400000 "$out/expect-00400000.bin"
  check "second element in flash" client --path "$(path_of good)" expect 0x00420000 "$out/expect-00420000.bin"
  # The rest of an erased sector is blank, not old firmware.
  head -c $((0x4000 - 0x3234)) /dev/zero | tr '\0' '\377' >"$out/blank.bin"
  check "erased sector blank after the data" client --path "$(path_of good)" expect 0x00403234 "$out/blank.bin"
  # A sector the firmware does not touch keeps the old content.
  tail -c +$((0x8000 + 1)) "$out/old.bin" | head -c $((0x8000)) >"$out/untouched.bin"
  check "untouched sector keeps its content" client --path "$(path_of good)" expect 0x00408000 "$out/untouched.bin"
  check "exactly the sectors holding data were erased" \
    info_has good "erased=0:0x400000,0:0x402000,0:0x420000"
  check "the upgrade did not leave DFU mode" info_has good "leaves=0"
  check "the leave ended in the application" info_has leave "mode=application"
  check "the device left once" info_has leave "leaves=1"
  check "a refused leave stays in DFU mode" info_has noleave "mode=dfu"
  check "the write error left the device in dfuERROR" info_has writeerror "status=3"
  check "a device found in dfuERROR was cleared and written" info_has failedbefore "state=2"
fi

echo "$label: $passed passed, $failed failed"
if [ "$failed" = 0 ] && [ "$passed" -gt 0 ]; then
  echo "$label: PASS"
  exit 0
fi
echo "$label: FAIL (logs in $state)"
exit 1
