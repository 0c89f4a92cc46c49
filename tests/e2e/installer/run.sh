#!/usr/bin/env bash
# The installer, as a technician's machine gets it, in a fresh Wine prefix (a WoW64 prefix,
# as a 64-bit Windows):
#   tests/e2e/installer/run.sh [Windows build dir] [host build dir] [win32 build dir]
# Builds the target "installer" of the given build: win32, the 32-bit installer that ships,
# which goes to "Program Files (x86)" and reaches the 64-bit pnputil past the file-system
# redirection; or win64, the same script around the 64-bit program, on a machine that runs
# no 32-bit code. A test build: its file name and window title say TEST. Opens its window and
# reads the title; installs it silently (with a stand-in pnputil in system32, which Wine
# lacks), checks the files, the driver step's log, the program for any trace of the test
# access word, the technician's guide with every picture it names and its first screen in
# headless Chromium; starts the program from its Start-menu shortcut, reads a simulated
# instrument and updates its control unit through the installed STDFU.dll (with the test
# winusb.dll put beside it for that update only); uninstalls it silently and checks that
# nothing is left behind. Before that, the refusals that come before anything is written: a
# folder outside Program Files (/D=), a Windows older than 8; and the signatures (program,
# STDFU.dll, installer, installed uninstaller) verified against the build's certificate.
# After it, a second installation whose pnputil answers 259, and its log. The 32-bit
# installer of the win32 build (default: the given build's sibling "win32") is also opened
# to check what it holds. Ends with "installer e2e: N passed, M failed".
set -u
cd "$(dirname "$0")/../../.." || exit 1
win_build=$(realpath "${1:-build/win32}")
host_build=$(realpath "${2:-build/e2e-host}")
win32_build=$(realpath -m "${3:-$(dirname "$win_build")/win32}")

state=$win_build/installer-e2e-state
# A fresh prefix every time; a run that was cut short may have left its wineserver behind.
[ -d "$state/wineprefix" ] && WINEPREFIX=$state/wineprefix "${WINESERVER:-/usr/lib/wine/wineserver}" -k 2>/dev/null
rm -rf "$state"
mkdir -p "$state"
log=$state/checks.log
: >"$log"

passed=0 failed=0
check() {  # check <description> <command...>
  local what=$1; shift
  echo "== $what" >>"$log"
  if "$@" >>"$log" 2>&1; then
    passed=$((passed + 1)); echo "PASS $what"
  else
    failed=$((failed + 1)); echo "FAIL $what (see $log)"
  fi
}
finish() {
  echo "installer e2e: $passed passed, $failed failed"
  [ "$failed" = 0 ] && [ "$passed" -gt 0 ]
  exit
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$win_build/CMakeCache.txt" 2>/dev/null)
read -r major minor _ <<<"${version//./ }"
title=$(printf 'FirmwareLoader %d.%02d' "${major:-0}" "${minor:-0}")
# Every build but a release (the preset win32-release) makes a marked installer.
setup_title="$title (TEST)"
setup=$win_build/FirmwareLoader-$version-TEST-setup.exe
shots=$win_build/e2e-shots
check "the $(basename "$win_build") installer is built" \
  nice cmake --build "$win_build" --target installer ui_driver pnputil_standin winusb_fake
[ -f "$setup" ] || finish

source tools/wine-env.sh
wine_env_start "$state"
# The program's scenario helpers (the UI driver, the simulated instrument and boot loader),
# here against the installed program.
export E2E_BUILD=$win_build E2E_HOST_BUILD=$host_build E2E_STATE=$state SHOTS=$shots
source tests/e2e/lib.sh
source tests/e2e/dfu/scenarios.sh
CURRENT_SCENARIO=installer
trap 'dfu_sim_stop; stop_instrument_sim; wine_env_stop' EXIT
in_wine() { wine64_run "$@" 2>>"$log" | tr -d '\r'; return "${PIPESTATUS[0]}"; }
# A Windows 10 PC. A new prefix states no version of its own, and the version the installer
# reads there (Windows' shared user data, which tells the truth whatever the manifest) is an
# older one until the prefix names its version.
in_wine winecfg /v win10 >>"$log"

# Everything in the prefix apart from temporary files and Wine's own bookkeeping.
prefix_files() {
  (cd "$WINEPREFIX/drive_c" && find . -path './users/*/Temp' -prune -o -path './windows/temp' -prune \
     -o -path './windows/Installer' -prune -o -print) | sort
}
reg_value() {  # reg_value <key> <value name>: prints the value's data
  in_wine reg query "$1" /v "$2" "$reg_view" | awk -v name="$2" '$1 == name { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'
}
same_file() { cmp "$1" "$2"; }
expect_equal() { [ "$1" = "$2" ] || { echo "got \"$1\", expected \"$2\""; return 1; }; }
exists() { [ -e "$1" ] || { echo "missing: $1"; return 1; }; }
absent() { [ ! -e "$1" ] || { echo "still there: $1"; return 1; }; }
no_key() { ! in_wine reg query "$1" "$reg_view" >/dev/null; }
uninstall_key_is_right() {
  expect_equal "$(reg_value "$key" DisplayName)" "$setup_title" &&
    expect_equal "$(reg_value "$key" DisplayVersion)" "$version" &&
    expect_equal "$(reg_value "$key" UninstallString)" "\"$install_path\\Uninstall.exe\""
}
is_32bit() {  # (says what it found on stderr, which is the checks' log: appended, never truncated)
  local kind; kind=$(file "$1")
  echo "$kind" >&2
  grep -q 'PE32 executable .*Intel 80386' <<<"$kind"
}
# What an installer of a build carries: the program and STDFU.dll as the build signed them
# (the build's own files when it signs nothing).
shipped() {  # shipped <build> FirmwareLoader.exe|STDFU.dll
  if grep -q '^FWL_SIGN_CERT:FILEPATH=..*' "$1/CMakeCache.txt"; then printf '%s' "$1/packaging/signed/$2"
  elif [ "$2" = STDFU.dll ]; then printf '%s' "$1/stdfu/STDFU.dll"
  else printf '%s' "$1/src/app/program/$2"; fi
}
holds_release_files() {  # holds_release_files <installer> <win32 build> <folder to unpack into>
  7z x -y -o"$3" "$1" >/dev/null &&
    same_file "$(shipped "$2" FirmwareLoader.exe)" "$3/FirmwareLoader.exe" &&
    same_file "$(shipped "$2" STDFU.dll)" "$3/STDFU.dll" &&
    same_file "$2/packaging/orsel_dfu.inf" "$3/driver/orsel_dfu.inf" &&
    same_file docs/guide/index.html "$3/guide/index.html" &&
    is_32bit "$3/FirmwareLoader.exe" && is_32bit "$3/STDFU.dll"
}

check "the test installer's file name says TEST" exists "$setup"

# The installer's window, opened as a technician opens it, by its title on the X display;
# it is ended on its first page, before anything is installed, with every process of this
# prefix (the launcher's pid is not the installer's own).
x_window_named() { xwininfo -root -tree -display "$DISPLAY" 2>/dev/null | grep -F "\"$1\""; }
installer_window_says_test() {
  wine64_run "$setup" >>"$log" 2>&1 &
  local pid=$! tries found=1
  for tries in $(seq 300); do
    x_window_named "Установка $setup_title" && { found=0; break; }
    sleep 0.1
  done
  [ "$found" = 0 ] && sleep 0.7 && screenshot "$shots/installer-welcome.png" && echo "screenshot: $shots/installer-welcome.png"
  [ "$found" = 0 ] || xwininfo -root -tree -display "$DISPLAY" | grep -i 'FirmwareLoader'
  "${WINESERVER:-/usr/lib/wine/wineserver}" -k
  wait "$pid" 2>/dev/null
  return "$found"
}
check "the installer's window title reads \"Установка $setup_title\"" installer_window_says_test

# Wine has no pnputil: the stand-in answers in the 64-bit system folder only, where a 64-bit
# Windows keeps it and where the 32-bit installer must look past the redirection.
cp "$win_build/tests/e2e/installer/pnputil.exe" "$WINEPREFIX/drive_c/windows/system32/pnputil.exe"
prefix_files >"$state/before.txt"
# The 32-bit installer on a 64-bit Windows: the 32-bit program-files folder and the 32-bit
# view of the registry.
if is_32bit "$setup"; then
  install_path='C:\Program Files (x86)\FirmwareLoader'
  reg_view=/reg:32
else
  install_path='C:\Program Files\FirmwareLoader'
  reg_view=/reg:64
fi
install_dir="$WINEPREFIX/drive_c/${install_path#C:\\}"
install_dir=${install_dir//\\//}
start_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
shortcut="$start_menu/FirmwareLoader.lnk"
guide_shortcut="$start_menu/Как обновить прошивку прибора.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\FirmwareLoader'

# Refusals, each before anything is written: a folder outside Program Files (given with /D=,
# also one that climbs out with ".."), and a Windows older than 8. Silent: the exit code
# says why; otherwise a box does.
FOLDER_REFUSED=4 WINDOWS_REFUSED=3
refused_and_nothing_written() {  # refused_and_nothing_written <exit code> <installer arguments...>
  local expected=$1 rc=0; shift
  in_wine "$setup" "$@" || rc=$?
  [ "$rc" = "$expected" ] || { echo "exit code $rc, expected $expected"; return 1; }
  wine_settle
  prefix_files | diff "$state/before.txt" - && no_key "$key"
}
box_says() {  # box_says <text> <installer arguments...>: the box's text, answered, then the exit code
  local text=$1 pid rc=0; shift
  wine64_run "$setup" "$@" >>"$log" 2>&1 &
  pid=$!
  drv expect-titled-box "Установка $setup_title" "$text" 30000 \; answer-titled-box "Установка $setup_title" 1 || {
    "${WINESERVER:-/usr/lib/wine/wineserver}" -k; wait "$pid"; return 1; }
  wait "$pid" || rc=$?
  echo "exit code $rc"
}
folder_box=$'Программу можно установить только в папку Program Files: изменять файлы в ней могут только администраторы.\r\n\r\nПапка "C:\\FirmwareLoader" не подходит. Установка отменена.'
windows_box=$'FirmwareLoader 1.03 (TEST) работает в Windows 8 и новее.\r\n\r\nДрайвер, через который программа обновляет прошивку прибора в режиме DFU, использует WinUSB в том виде, который появился в Windows 8. Установка отменена.'
check "/D=C:\\FirmwareLoader refused (exit code $FOLDER_REFUSED), nothing written" \
  refused_and_nothing_written "$FOLDER_REFUSED" /S '/D=C:\FirmwareLoader'
# A /D= folder with blanks is given unquoted, as the installer takes it: through cmd, since
# Wine quotes an argument that holds blanks.
refused_through_cmd() {  # refused_through_cmd <exit code> <installer arguments, as one line>
  local expected=$1 rc=0
  in_wine cmd /c "Z:${setup//\//\\} $2" || rc=$?
  [ "$rc" = "$expected" ] || { echo "exit code $rc, expected $expected"; return 1; }
  wine_settle
  prefix_files | diff "$state/before.txt" - && no_key "$key"
}
check "/D= that climbs out of Program Files with .. refused, nothing written" \
  refused_through_cmd "$FOLDER_REFUSED" "/S /D=${install_path%\\*}\\..\\FirmwareLoader"
check "/D=C:\\FirmwareLoader without /S: a box says why" box_says "$folder_box" '/D=C:\FirmwareLoader'
older_windows() { in_wine winecfg /v win7 && "$@"; local rc=$?; in_wine winecfg /v win10; return "$rc"; }
check "Windows 7 refused (exit code $WINDOWS_REFUSED), nothing written" \
  older_windows refused_and_nothing_written "$WINDOWS_REFUSED" /S
check "Windows 7 without /S: a box says why" older_windows box_says "$windows_box"

# Signed with the build's certificate (the test command's throwaway one): the program and
# STDFU.dll as installed, the installer, and the uninstaller that it writes.
sign_cert=$(sed -n 's/^FWL_SIGN_CERT:FILEPATH=//p' "$win_build/CMakeCache.txt")
signed_by_the_build() {
  [ -f "$sign_cert" ] || { echo "the build has no signing certificate (FWL_SIGN_CERT)"; return 1; }
  osslsigncode verify -CAfile "$sign_cert" -in "$1" 2>&1 | tail -4
  return "${PIPESTATUS[0]}"
}
check "the installer's signature verifies" signed_by_the_build "$setup"
fails_verification() { ! signed_by_the_build "$1"; }
check "an unsigned file fails that verification" fails_verification "$win_build/src/app/program/FirmwareLoader.exe"

check "silent install ends with exit code 0" in_wine "$setup" /S
check "the program is installed" same_file "$(shipped "$win_build" FirmwareLoader.exe)" "$install_dir/FirmwareLoader.exe"
check "the WinUSB STDFU.dll is installed" same_file "$(shipped "$win_build" STDFU.dll)" "$install_dir/STDFU.dll"
check "the installed program's signature verifies" signed_by_the_build "$install_dir/FirmwareLoader.exe"
check "the installed STDFU.dll's signature verifies" signed_by_the_build "$install_dir/STDFU.dll"
check "the installed uninstaller's signature verifies" signed_by_the_build "$install_dir/Uninstall.exe"
check "the configured driver INF is installed" same_file "$win_build/packaging/orsel_dfu.inf" "$install_dir/driver/orsel_dfu.inf"
check "the uninstaller is installed" exists "$install_dir/Uninstall.exe"
check "the Start-menu shortcut exists" exists "$shortcut"
check "the uninstall key names the program and its version" uninstall_key_is_right

# The access word is held only as a salted digest: no shift or xor of the test word's
# bytes turns up in the program. The same scan finds the scrambled form where it is.
scan_words() { python3 tests/e2e/installer/word_forms.py TestMasterWord16 "$@"; }
finds_scrambled_word() { printf 'abcSdrsL`rsdqVnqc05xyz' >"$state/scrambled.bin" && ! scan_words "$state/scrambled.bin"; }
check "the word scan finds the test word's scrambled form in a file that holds it" finds_scrambled_word
check "the installed program holds no shifted or xor'd form of the test word" scan_words "$install_dir/FirmwareLoader.exe"

# The guide: the page and every picture it names, a Start-menu shortcut to it, and its
# first screen as Chromium renders it from the installed folder.
guide_is_installed() {
  same_file docs/guide/index.html "$install_dir/guide/index.html" || return 1
  local pictures picture
  mapfile -t pictures < <(grep -o '<img src="[^"]*"' "$install_dir/guide/index.html" | sed 's/<img src="\(.*\)"/\1/')
  [ "${#pictures[@]}" -gt 0 ] || { echo "the guide names no pictures"; return 1; }
  for picture in "${pictures[@]}"; do
    same_file "docs/guide/$picture" "$install_dir/guide/$picture" || return 1
  done
  echo "${#pictures[@]} pictures installed"
}
shortcut_targets() {  # shortcut_targets <lnk> <path inside the prefix>: the link names that path
  python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); t = sys.argv[2]
sys.exit(0 if t.encode("utf-16-le") in d or t.encode() in d else 1)' "$1" "$2"
}
render_guide() {  # render_guide <html file> <png>
  local profile rc colours
  profile=$(mktemp -d)
  rm -f "$2"
  timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync --user-data-dir="$profile" \
    --virtual-time-budget=5000 --window-size=1280,900 --screenshot="$2" "file://${1// /%20}"
  rc=$?
  rm -rf "$profile"
  [ "$rc" = 0 ] && [ -s "$2" ] || return 1
  # A page that failed to load renders as one flat colour; the guide has text and pictures.
  colours=$(identify -format '%k' "$2")
  echo "screenshot: $2 ($colours colours)"
  [ "$colours" -gt 200 ]
}
check "the guide is installed with every picture it names" guide_is_installed
check "the Start-menu shortcut to the guide exists" exists "$guide_shortcut"
check "the guide's shortcut opens the installed page" shortcut_targets "$guide_shortcut" 'guide\index.html'
check "headless Chromium renders the installed guide's first screen" \
  render_guide "$install_dir/guide/index.html" "$shots/installer-guide-first-screen.png"

# The driver step: pnputil reached (the stand-in, past the redirection of a 32-bit
# installer), asked to add and install the installed INF, and its outcome logged.
driver_log_says() {  # driver_log_says <line>...: the log holds these lines (and blank ones), in this order
  local text
  text=$(set -o pipefail; iconv -f UTF-16 -t UTF-8 "$install_dir/driver/install.log" | tr -d '\r' | grep -v '^$') || return 1
  printf '%s\n' "$text"
  [ "$text" = "$(printf '%s\n' "$@")" ]
}
check "the driver step's log: pnputil asked to add and install the INF, and its success" driver_log_says \
  "pnputil -i -a \"$install_path\\driver\\orsel_dfu.inf\"" \
  "stand-in pnputil: -i -a $install_path\\driver\\orsel_dfu.inf" \
  "Пакет драйвера принят." \
  "pnputil: 0" \
  "Драйвер загрузчика DFU установлен."

# The installed program, started from its shortcut as a technician starts it, reads an
# ORSEL-7xxx on COM5 and updates its control unit through the installed STDFU.dll. WinUSB is
# the test's winusb.dll, put beside it for this update only and taken away before the
# uninstallation. The simulators, the ports and the DLL are there before the start, since
# the program takes its environment from the start.
fw_folder=$WINEPREFIX/drive_c/fw
update_through_installed_stdfu() {
  local data file
  data=$(dfu_data image 65536) && file=$(dfu_file R7M_v124.dfu "0:$FLASH:$data") || return 1
  drv wait-text 1028 "$INSTR_CONNECT" 10000 \; click 1011 \; wait-text 1028 "$INSTR_CHOOSE_FILES" 20000 || return 1
  drv click 1020 \; file-dialog choose "$file" \; expect-no-box 500 \; click 1021 \; wait-enabled 1024 1 \; click 1024 || return 1
  drv wait-text 1025 "$DEVICE_BOX" 10000 \; expect-box "$CU_DONE" 30000 || return 1
  screenshot "$shots/installer-installed-program-update-done.png" && echo "screenshot: $shots/installer-installed-program-update-done.png"
  drv answer-box "$IDOK" || return 1
  expect_flash cu-a "$data"
}
wine_use_pty_shim "$PTY_SHIM"
dfu_sim_start cu-a "" && dfu_register cu-a && attach_instruments "COM5:series=7" &&
  cp "$E2E_FAKE_WINUSB" "$install_dir/winusb.dll"
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winusb=n"
wine64_run start "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\FirmwareLoader.lnk" >>"$log" 2>&1
check "the shortcut opens the window titled \"$title\"" drv wait-window 20000 \; expect-title "$title"
check "the window shows the panel with its first instruction" drv wait-text 1028 "$INSTR_CONNECT" 10000
screenshot "$state/installed-program.png" && echo "screenshot: $state/installed-program.png"
check "the installed program reads the instrument and writes its control unit through the installed STDFU.dll" \
  update_through_installed_stdfu
drv close \; wait-gone 10000 >>"$log"
wine_settle
dfu_sim_stop
stop_instrument_sim
rm -rf "$install_dir/winusb.dll" "$fw_folder"

# The uninstaller copies itself to a temporary folder and runs from there: wait for the prefix.
check "silent uninstall ends with exit code 0" in_wine "$install_path\\Uninstall.exe" /S
wine_settle
check "the program folder is gone" absent "$install_dir"
check "the shortcut is gone" absent "$shortcut"
check "the guide's shortcut is gone" absent "$guide_shortcut"
check "the uninstall key is gone" no_key "$key"
prefix_files >"$state/after.txt"
check "nothing else is left in the prefix" diff "$state/before.txt" "$state/after.txt"

# pnputil's 259: the package is in the driver store but no device took it, perhaps because
# the boot loader keeps an earlier loader's driver. Logged as such, with the way to switch
# it that the finish page shows too; then uninstalled again.
driver_store_only_is_logged() {
  local rc
  FWL_PNPUTIL_EXIT=259 in_wine "$setup" /S || return 1
  driver_log_says "pnputil -i -a \"$install_path\\driver\\orsel_dfu.inf\"" \
    "stand-in pnputil: -i -a $install_path\\driver\\orsel_dfu.inf" \
    "Пакет драйвера принят." \
    "pnputil: 259" \
    "Драйвер загрузчика DFU добавлен в хранилище драйверов Windows; подключённый загрузчик может остаться на другом драйвере." \
    'Если прибор в режиме DFU уже подключали к этому компьютеру с другой программой, его загрузчик может остаться на прежнем драйвере. Переключите его на драйвер FirmwareLoader: включите прибор с нажатой кнопкой "S", откройте Диспетчер устройств, щёлкните устройство загрузчика правой кнопкой мыши, выберите "Обновить драйвер", "Найти драйверы на этом компьютере", "Выбрать драйвер из списка доступных драйверов на компьютере" и "ORSEL DFU boot loader".'
  rc=$?
  in_wine "$install_path\\Uninstall.exe" /S
  wine_settle
  absent "$install_dir" && return "$rc"
}
check "pnputil's 259 logged as added to the driver store, with the way to switch the boot loader's driver" \
  driver_store_only_is_logged

# The installer that ships: the same script around the 32-bit program.
if [ -f "$win32_build/CMakeCache.txt" ]; then
  setup32=$win32_build/FirmwareLoader-$version-TEST-setup.exe
  check "the win32 installer is built" nice cmake --build "$win32_build" --target installer
  check "the win32 installer is a 32-bit program" is_32bit "$setup32"
  check "the win32 installer holds the 32-bit program, STDFU.dll, the driver INF and the guide" \
    holds_release_files "$setup32" "$win32_build" "$state/win32-content"
else
  echo "SKIP the win32 installer (no win32 build in $win32_build)"
fi
finish
