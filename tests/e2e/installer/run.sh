#!/usr/bin/env bash
# The installer, as a technician's machine gets it, in a fresh Wine prefix:
#   tests/e2e/installer/run.sh [win64 build dir] [host build dir] [win32 build dir]
# Builds the target "installer" of the win64 build (the same script around the 64-bit
# program: only 64-bit code runs here), installs it silently, starts the program from its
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
setup=$win_build/FirmwareLoader-$version-setup.exe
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
  expect_equal "$(reg_value "$key" DisplayName)" "$title" &&
    expect_equal "$(reg_value "$key" DisplayVersion)" "$version" &&
    expect_equal "$(reg_value "$key" UninstallString)" '"C:\Program Files\FirmwareLoader\Uninstall.exe"'
}
is_32bit() { file "$1" | tee /dev/stderr | grep -q 'PE32 executable .*Intel 80386'; }
holds_release_files() {  # holds_release_files <installer> <win32 build> <folder to unpack into>
  7z x -y -o"$3" "$1" >/dev/null &&
    same_file "$2/src/app/program/FirmwareLoader.exe" "$3/FirmwareLoader.exe" &&
    same_file "$2/stdfu/STDFU.dll" "$3/STDFU.dll" &&
    same_file "$2/packaging/orsel_dfu.inf" "$3/driver/orsel_dfu.inf" &&
    is_32bit "$3/FirmwareLoader.exe" && is_32bit "$3/STDFU.dll"
}

prefix_files >"$state/before.txt"
install_dir="$WINEPREFIX/drive_c/Program Files/FirmwareLoader"
shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/FirmwareLoader.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\FirmwareLoader'

check "silent install ends with exit code 0" in_wine "$setup" /S
check "the program is installed" same_file "$win_build/src/app/program/FirmwareLoader.exe" "$install_dir/FirmwareLoader.exe"
check "the WinUSB STDFU.dll is installed" same_file "$win_build/stdfu/STDFU.dll" "$install_dir/STDFU.dll"
check "the configured driver INF is installed" same_file "$win_build/packaging/orsel_dfu.inf" "$install_dir/driver/orsel_dfu.inf"
check "the uninstaller is installed" exists "$install_dir/Uninstall.exe"
check "the Start-menu shortcut exists" exists "$shortcut"
check "the uninstall key names the program and its version" uninstall_key_is_right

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
check "the uninstall key is gone" no_key "$key"
prefix_files >"$state/after.txt"
check "nothing else is left in the prefix" diff "$state/before.txt" "$state/after.txt"

# The release installer: the same script around the 32-bit program.
if [ -f "$win32_build/CMakeCache.txt" ]; then
  setup32=$win32_build/FirmwareLoader-$version-setup.exe
  check "the win32 installer is built" nice cmake --build "$win32_build" --target installer
  check "the win32 installer is a 32-bit program" is_32bit "$setup32"
  check "the win32 installer holds the 32-bit program, STDFU.dll and the driver INF" \
    holds_release_files "$setup32" "$win32_build" "$state/win32-content"
else
  echo "SKIP the win32 installer (no win32 build in $win32_build)"
fi
finish
