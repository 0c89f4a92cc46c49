#!/usr/bin/env bash
# The installer, as a technician's machine gets it, in a fresh Wine prefix:
#   tests/e2e/installer/run.sh [win64 build dir] [host build dir] [win32 build dir]
# Builds the target "installer" of the win64 build (the same script around the 64-bit
# program: only 64-bit code runs here), a test build whose file name and window title say
# TEST; opens its window and reads the title; installs it silently, checks the program for
# any trace of the test access word, checks the technician's guide with every picture it
# names and renders its first screen in headless Chromium; starts the program from its
# Start-menu shortcut and checks its window, uninstalls it silently and checks that nothing
# is left behind. The 32-bit release installer of the win32 build (default: the win64
# build's sibling "win32", skipped when it does not exist) is built and opened to check what
# it holds; its 32-bit stub cannot run here. Ends with "installer e2e: N passed, M failed".
set -u
cd "$(dirname "$0")/../../.." || exit 1
win_build=$(realpath "${1:-build/win64}")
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
driver=$win_build/tests/e2e/ui/ui_driver.exe
check "the win64 installer is built" \
  nice cmake --build "$win_build" --target installer ui_driver
[ -f "$setup" ] && [ -f "$driver" ] || finish

source tools/wine-env.sh
wine_env_start "$state"
trap wine_env_stop EXIT
in_wine() { wine64_run "$@" 2>>"$log" | tr -d '\r'; return "${PIPESTATUS[0]}"; }
drv() {
  local out rc
  out=$(set -o pipefail; wine64_run "$driver" "$@" 2>>"$log" | tr -d '\r' | iconv -f CP1251 -t UTF-8)
  rc=$?
  printf '%s\n' "$out"
  [ "$rc" = 0 ] && ! grep -q '^FAIL:' <<<"$out"
}

# Everything in the prefix apart from temporary files and Wine's own bookkeeping.
prefix_files() {
  (cd "$WINEPREFIX/drive_c" && find . -path './users/*/Temp' -prune -o -path './windows/temp' -prune \
     -o -path './windows/Installer' -prune -o -print) | sort
}
reg_value() {  # reg_value <key> <value name>: prints the value's data
  in_wine reg query "$1" /v "$2" | awk -v name="$2" '$1 == name { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'
}
same_file() { cmp "$1" "$2"; }
expect_equal() { [ "$1" = "$2" ] || { echo "got \"$1\", expected \"$2\""; return 1; }; }
exists() { [ -e "$1" ] || { echo "missing: $1"; return 1; }; }
absent() { [ ! -e "$1" ] || { echo "still there: $1"; return 1; }; }
no_key() { ! in_wine reg query "$1" >/dev/null; }
uninstall_key_is_right() {
  expect_equal "$(reg_value "$key" DisplayName)" "$setup_title" &&
    expect_equal "$(reg_value "$key" DisplayVersion)" "$version" &&
    expect_equal "$(reg_value "$key" UninstallString)" '"C:\Program Files\FirmwareLoader\Uninstall.exe"'
}
is_32bit() { file "$1" | tee /dev/stderr | grep -q 'PE32 executable .*Intel 80386'; }
holds_release_files() {  # holds_release_files <installer> <win32 build> <folder to unpack into>
  7z x -y -o"$3" "$1" >/dev/null &&
    same_file "$2/src/app/program/FirmwareLoader.exe" "$3/FirmwareLoader.exe" &&
    same_file "$2/stdfu/STDFU.dll" "$3/STDFU.dll" &&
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

prefix_files >"$state/before.txt"
install_dir="$WINEPREFIX/drive_c/Program Files/FirmwareLoader"
start_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
shortcut="$start_menu/FirmwareLoader.lnk"
guide_shortcut="$start_menu/Как обновить прошивку прибора.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\FirmwareLoader'

check "silent install ends with exit code 0" in_wine "$setup" /S
check "the program is installed" same_file "$win_build/src/app/program/FirmwareLoader.exe" "$install_dir/FirmwareLoader.exe"
check "the WinUSB STDFU.dll is installed" same_file "$win_build/stdfu/STDFU.dll" "$install_dir/STDFU.dll"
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

# The shortcut starts the installed program: the only FirmwareLoader.exe in this prefix.
wine64_run start "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\FirmwareLoader.lnk" >>"$log" 2>&1
check "the shortcut opens the window titled \"$title\"" drv wait-window 20000 \; expect-title "$title"
check "the window shows the panel with its first instruction" drv wait-text 1028 \
  $'Подключите прибор к USB-порту компьютера.\r\nВключите прибор в обычном режиме.\r\nНажмите кнопку "Прочитать информацию из прибора".' 10000
screenshot "$state/installed-program.png" && echo "screenshot: $state/installed-program.png"
drv close \; wait-gone 10000 >>"$log"

# The uninstaller copies itself to a temporary folder and runs from there: wait for the prefix.
check "silent uninstall ends with exit code 0" in_wine "C:\\Program Files\\FirmwareLoader\\Uninstall.exe" /S
"${WINESERVER:-/usr/lib/wine/wineserver}" -w
check "the program folder is gone" absent "$install_dir"
check "the shortcut is gone" absent "$shortcut"
check "the guide's shortcut is gone" absent "$guide_shortcut"
check "the uninstall key is gone" no_key "$key"
prefix_files >"$state/after.txt"
check "nothing else is left in the prefix" diff "$state/before.txt" "$state/after.txt"

# The release installer: the same script around the 32-bit program.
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
