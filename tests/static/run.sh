#!/usr/bin/env bash
# Checks on the shipped 32-bit build that need no Windows and no 32-bit code to run:
#   tests/static/run.sh [win32 build dir] [host build dir]
# - every name that the i686 FirmwareLoader.exe imports from STDFU.dll is exported, with the
#   same decoration, by each i686 STDFU.dll it may meet: the WinUSB one that ships and the
#   test setup's loopback one (Windows resolves imports by exact name: a stdcall name with
#   its @N on one side only is a program that does not start);
# - the i386 pty shim answers through every ioctl entry that 32-bit Wine's Unix side calls
#   (a 32-bit C library with a 64-bit time_t routes ioctl through __ioctl_time64: a shim
#   without it is loaded but never called, and every comm wait that must wait ends in error).
# Ends with "static: N passed, M failed".
set -u
cd "$(dirname "$0")/../.."
win32_build=$(realpath -m "${1:-build/win32}")
host_build=$(realpath -m "${2:-build/e2e-host}")
objdump=i686-w64-mingw32-objdump
wine32_ntdll=${WINE32_NTDLL:-/usr/lib/i386-linux-gnu/wine/i386-unix/ntdll.so}

passed=0 failed=0
check() {  # check <description> <command...>
  local what=$1 out; shift
  if out=$("$@" 2>&1); then
    passed=$((passed + 1)); echo "PASS $what"
  else
    failed=$((failed + 1)); echo "FAIL $what"; printf '%s\n' "$out" | sed 's/^/  /'
  fi
}

# The names a PE file imports from one DLL, one a line.
imports_from() {  # imports_from <pe file> <dll name>
  "$objdump" -p "$1" | awk -v dll="$2" '
    /DLL Name:/ { inside = (tolower($3) == tolower(dll)); next }
    inside && NF == 2 && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ { next }
    inside && NF >= 3 && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ { print $3 }
    inside && /^$/ { inside = 0 }' | sort -u
}
# The names a PE DLL exports, one a line.
exports_of() {
  "$objdump" -p "$1" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^[[:space:]]*\[ *[0-9]*\] \(.*\)$/\1/p' | sort -u
}
is_pe32_i386() { file "$1" | grep -q 'PE32 executable .*Intel 80386'; }

every_import_is_exported() {  # every_import_is_exported <exe> <dll>
  local wanted missing
  is_pe32_i386 "$1" && is_pe32_i386 "$2" || { file "$1" "$2"; return 1; }
  wanted=$(imports_from "$1" STDFU.dll)
  [ -n "$wanted" ] || { echo "$1 imports nothing from STDFU.dll"; return 1; }
  missing=$(comm -23 <(printf '%s\n' "$wanted") <(exports_of "$2"))
  [ -z "$missing" ] || { echo "imported but not exported by $2:"; printf '%s\n' "$missing"; return 1; }
  echo "$(wc -l <<<"$wanted") names, each exported as imported"
}
exe=$win32_build/src/app/program/FirmwareLoader.exe
check "the shipped STDFU.dll exports every name the 32-bit program imports from it" \
  every_import_is_exported "$exe" "$win32_build/stdfu/STDFU.dll"
check "the test setup's STDFU.dll exports every name the 32-bit program imports from it" \
  every_import_is_exported "$exe" "$win32_build/stdfu_loopback/STDFU.dll"

# The check itself: a DLL that exports the decorated names is told apart.
finds_a_decoration_mismatch() {
  local decorated=$win32_build/static-check/decorated.dll
  mkdir -p "$(dirname "$decorated")"
  printf 'extern "C" __declspec(dllexport) int __stdcall STDFU_Open(char*, void**) { return 0; }\n' >"${decorated%.dll}.cpp"
  i686-w64-mingw32-g++ -shared -o "$decorated" "${decorated%.dll}.cpp" || return 1
  ! every_import_is_exported "$exe" "$decorated"
}
check "a STDFU.dll whose names carry their @N is refused by that check" finds_a_decoration_mismatch

shim_answers_every_ioctl_entry() {
  local shim=$host_build/sim/serial/pty_modem_shim32.so entries missing
  [ -f "$wine32_ntdll" ] || { echo "no 32-bit Wine ($wine32_ntdll)"; return 1; }
  entries=$(nm -D --undefined-only "$wine32_ntdll" | awk '{print $2}' | sed 's/@.*//' | grep -E '^(__)?ioctl' | sort -u)
  [ -n "$entries" ] || { echo "32-bit Wine calls no ioctl entry?"; return 1; }
  missing=$(comm -23 <(printf '%s\n' "$entries") <(nm -D --defined-only "$shim" | awk '{print $3}' | sort -u))
  [ -z "$missing" ] || { echo "32-bit Wine calls, the shim does not answer: $missing"; return 1; }
  echo "32-bit Wine's entries: $entries"
}
check "the i386 pty shim answers through every ioctl entry 32-bit Wine calls" shim_answers_every_ioctl_entry

echo "static: $passed passed, $failed failed"
[ "$failed" = 0 ]
