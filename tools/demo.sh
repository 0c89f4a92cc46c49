#!/usr/bin/env bash
# Runs the loader here, under Wine, against a simulated ORSEL-7xxx instrument on COM5.
#   bash tools/demo.sh [loader arguments...]
# With a display (DISPLAY set) the window stays until you close it. Without one, Xvfb is
# started, the instrument is read as a technician would (button "Прочитать информацию из
# прибора"), a screenshot is saved and its path printed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash tools/install-deps.sh >/dev/null

loader=build/win64/src/app/program/FirmwareLoader.exe
driver=build/win64/tests/e2e/ui/ui_driver.exe
sim=build/host/sim/serial/instrument-sim
shim=build/host/sim/serial/pty_modem_shim.so
if [ ! -f "$loader" ] || [ ! -f "$driver" ]; then
  cmake --preset win64 -DFWL_ACCESS_WORD_SCRAMBLED='SdrsL`rsdqVnqc05' >/dev/null
  cmake --build build/win64 -j2 --target FirmwareLoader ui_driver >/dev/null
fi
if [ ! -x "$sim" ] || [ ! -f "$shim" ]; then
  cmake --preset host >/dev/null
  cmake --build build/host -j2 --target instrument-sim pty_modem_shim >/dev/null
fi

headless=1
if [ -n "${DISPLAY:-}" ]; then headless=0; export FWL_USE_DISPLAY=1; fi
source tools/wine-env.sh
wine_env_start build/demo
trap 'stop_instrument_sim; wine_env_stop' EXIT
wine_use_pty_shim "$root/$shim"
wine_serial_ports COM5
start_instrument_sim "$root/$sim" "link=com5,series=7,script=cyr,log=$root/build/demo/com5.rx"
echo "simulated ORSEL-7xxx instrument on COM5 (bytes it received: build/demo/com5.rx)"

wine64_run "$loader" "$@" >/dev/null 2>&1 &
loader_pid=$!
if [ "$headless" = 0 ]; then
  wait "$loader_pid"
  exit 0
fi

drive() { wine64_run "$driver" "$@" 2>/dev/null | tr -d '\r' | iconv -f CP1251 -t UTF-8; }
drive wait-window 20000 \; sleep 1500 \; click 1011 \; wait-text 1028 \
  $'Выберите:\r\n файл прошивки прибора (FW CU)\r\n файл прошивки дисплея (FW LCD).\r\n\r\nЗатем нажмите кнопку "Перейти к обновлению".' 20000
for id in 1012 1014 1015 1016; do printf '  field %s: %s\n' "$id" "$(drive text $id)"; done
screenshot build/demo/loader.png
echo "screenshot: $root/build/demo/loader.png"
drive close
wait "$loader_pid" || true
