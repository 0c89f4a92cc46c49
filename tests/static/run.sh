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

# The tests find the program's Linux process by its command line, which 64-bit Wine gives as
# the Unix path and 32-bit Wine as the Windows one: both forms are checked here, so that a
# machine that runs no 32-bit code tests the 32-bit form too.
source tests/e2e/wine_process.sh
argv0_table() {
  local exe=/tmp/x/build/win32/e2e-state-1/dfu-bin/FirmwareLoader.exe prefix=/tmp/x/build/win32/e2e-state-1/wineprefix
  local inside="$prefix/drive_c/Program Files (x86)/FirmwareLoader/FirmwareLoader.exe" row argv0 unix pfx want got bad=0
  # argv0 | program's Unix path | prefix | expected (1: names it)
  local rows=(
    "$exe|$exe||1"                                                          # 64-bit Wine
    'Z:\tmp\x\build\win32\e2e-state-1\dfu-bin\FirmwareLoader.exe'"|$exe||1"  # 32-bit Wine
    'z:\TMP\X\BUILD\WIN32\E2E-STATE-1\DFU-BIN\firmwareloader.EXE'"|$exe||1"  # any letter case
    'C:\Program Files (x86)\FirmwareLoader\FirmwareLoader.exe'"|$inside|$prefix|1"  # inside the prefix
    'c:\program files (x86)\firmwareloader\FIRMWARELOADER.EXE'"|$inside|$prefix|1"
    "$inside|$inside|$prefix|1"
    "${exe^^}|$exe||0"                           # a Unix path is compared exactly
    'Z:\tmp\x\build\win64\e2e-state-1\dfu-bin\FirmwareLoader.exe'"|$exe||0"  # the other build
    'Z:\tmp\x\build\win32\e2e-state-1\dfu-bin\FirmwareLoader.exe.bak'"|$exe||0"
    'C:\tmp\x\build\win32\e2e-state-1\dfu-bin\FirmwareLoader.exe'"|$exe||0"  # C: is the prefix's drive_c only
    'C:\Program Files (x86)\FirmwareLoader\FirmwareLoader.exe'"|$inside||0"       # no prefix given
    "/usr/lib/wine/wine64|$exe||0"
    "$exe /l|$exe||0"                            # argv0 is one word of the command line
    "|$exe||0"
    'Z:/tmp/x/build/win32/e2e-state-1/dfu-bin/FirmwareLoader.exe'"|$exe||0"
  )
  for row in "${rows[@]}"; do
    IFS='|' read -r argv0 unix pfx want <<<"$row"
    if wine_argv0_is "$argv0" "$unix" "$pfx"; then got=1; else got=0; fi
    [ "$got" = "$want" ] || { echo "wine_argv0_is '$argv0' '$unix' '$pfx' gave $got, not $want"; bad=1; }
  done
  [ "$bad" = 0 ] && echo "${#rows[@]} rows"
}
check "the program's process is told by its command line under 64- and 32-bit Wine" argv0_table

# The same through /proc: stand-in processes that show the command lines of a 32-bit and a
# 64-bit Wine process, one in this prefix and one in another, as side-by-side shards do.
finds_the_process_by_either_form() {
  local dir exe prefix ours theirs other found
  dir=$(mktemp -d); exe=$dir/build/win32/dfu-bin/FirmwareLoader.exe prefix=$dir/wineprefix
  WINEPREFIX=$prefix bash -c 'exec -a "$1" sleep 30' - "Z:${exe//\//\\}" & ours=$!
  WINEPREFIX=$dir/other bash -c 'exec -a "$1" sleep 30' - "Z:${exe//\//\\}" & theirs=$!
  sleep 0.1  # a later start time (counted in clock ticks)
  WINEPREFIX=$dir/other bash -c 'exec -a "$1" sleep 30' - "$exe" & other=$!
  sleep 0.3
  local bad=0
  found=$(wine_program_pid "$exe" "$prefix")
  [ "$found" = "$ours" ] || { echo "in its prefix, 32-bit form: found '$found', not $ours"; bad=1; }
  found=$(wine_program_pid "$exe" "$dir/other")
  [ "$found" = "$other" ] || { echo "in the other prefix, the newest: found '$found', not $other"; bad=1; }
  wine_program_pid "$dir/FirmwareLoader.exe" "$prefix" && { echo "found a program that does not run"; bad=1; }
  kill "$ours" "$theirs" "$other" 2>/dev/null; wait "$ours" "$theirs" "$other" 2>/dev/null
  rm -rf "$dir"
  return "$bad"
}
check "the program's Linux process is found in its own prefix, by either form" finds_the_process_by_either_form

# The Wine helpers find Wine, and whether its 32-bit half runs, when they are read: a script
# that installs the dependencies must read them afterwards, or on a fresh machine it finds no
# Wine (the demo once failed its first run so).
installs_before_reading_wine_env() {
  local script install_line source_line bad=0
  for script in tools/demo.sh tools/test.sh; do
    install_line=$(grep -n '^[^#]*bash tools/install-deps\.sh' "$script" | head -1 | cut -d: -f1)
    source_line=$(grep -n '^[^#]*source tools/wine-env\.sh' "$script" | head -1 | cut -d: -f1)
    if [ -z "$install_line" ] || [ -z "$source_line" ]; then
      echo "$script: installs on line ${install_line:-none}, reads the Wine helpers on line ${source_line:-none}"; bad=1
    elif [ "$install_line" -gt "$source_line" ]; then
      echo "$script reads tools/wine-env.sh (line $source_line) before it installs (line $install_line)"; bad=1
    fi
  done
  return "$bad"
}
check "the demo and the test command install before they read the Wine helpers" installs_before_reading_wine_env

# The launcher of every Windows program (tools/wine-start), against a stand-in Wine that
# plays each way a start can end: a start Wine ended before the program ran is made again (at
# most twice, each counted), a program that ran is never started again, and Wine runs without
# address-space randomisation (the cause of those ended starts).
wine_start_table() {
  local dir bad=0 row name plan want_rc want_runs want_retries rc runs retries
  dir=$(mktemp -d)
  cat >"$dir/wine" <<'FAKE'
#!/usr/bin/env bash
# Stand-in Wine: the Nth start does what the Nth word of $PLAN says.
n=$(( $(cat "$DIR/runs" 2>/dev/null || echo 0) + 1 )); echo "$n" >"$DIR/runs"
read -r -a plan <<<"$PLAN"
case ${plan[n - 1]:-ok} in
  ended) echo "err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018" >&2; exit 1 ;;
  failed) echo "FAIL: a check of the program's own"; exit 1 ;;
  ntdll) echo "wine: could not load ntdll.so: no such file" >&2; exit 1 ;;
  ok) personality=$(cat /proc/self/personality); echo "personality $personality"; exit 0 ;;
esac
FAKE
  chmod +x "$dir/wine"
  local rows=(  # name | the stand-in's plan | exit code | starts | retries counted
    "runs at once|ok|0|1|0"
    "ended once, then runs|ended ok|0|2|1"
    "ended twice, then runs|ended ended ok|0|3|2"
    "ended three times: its exit code, no fourth start|ended ended ended ok|1|3|2"
    "ran and failed: never again|failed ok|1|1|0"
    "a broken install fails the same way each time: not retried|ntdll ok|1|1|0"
  )
  for row in "${rows[@]}"; do
    IFS='|' read -r name plan want_rc want_runs want_retries <<<"$row"
    rm -f "$dir/runs" "$dir/retries"; : >"$dir/retries"
    DIR=$dir PLAN=$plan WINE64=$dir/wine FWL_WINE_RETRIES=$dir/retries WINE_START_LABEL=row \
      tools/wine-start prog.exe >"$dir/out" 2>"$dir/err"
    rc=$? runs=$(cat "$dir/runs") retries=$(grep -c . "$dir/retries")
    [ "$rc $runs $retries" = "$want_rc $want_runs $want_retries" ] ||
      { echo "$name: exit code $rc, $runs starts, $retries retries; wanted $want_rc, $want_runs, $want_retries"; bad=1; }
    if [ "$want_rc" = 0 ]; then
      # ADDR_NO_RANDOMIZE (0x0040000) in the started process's personality.
      [ $(( 0x$(sed -n 's/^personality //p' "$dir/out") & 0x0040000 )) != 0 ] ||
        { echo "$name: started with address-space randomisation ($(cat "$dir/out"))"; bad=1; }
    fi
  done
  rm -rf "$dir"
  [ "$bad" = 0 ] && echo "${#rows[@]} rows"
}
check "a Wine start ended before the program ran is made again, a program that ran never is" wine_start_table

# The driver package binds on every architecture Windows runs on: a models section decorated
# for x86, x64 and ARM64 (a laptop with an ARM processor runs the 32-bit program under its
# emulation, but binds drivers only through an ARM64 section), each naming the build's
# hardware ID with the same install section, in a file with Windows line ends.
inf_binds_every_architecture() {
  local inf=$win32_build/packaging/orsel_dfu.inf id
  [ -f "$inf" ] || { echo "no $inf"; return 1; }
  id=$(sed -n 's/^set(FWL_DFU_HARDWARE_ID "\(.*\)" CACHE.*/\1/p; s/^FWL_DFU_HARDWARE_ID:[A-Z]*=//p' "$win32_build/CMakeCache.txt" | head -1)
  [ -n "$id" ] || { echo "no FWL_DFU_HARDWARE_ID in $win32_build/CMakeCache.txt"; return 1; }
  python3 - "$inf" "$id" <<'PY'
import re, sys
raw = open(sys.argv[1], 'rb').read()
if b'\n' in raw.replace(b'\r\n', b''):
    sys.exit('not every line ends with CR LF')
sections, current = {}, None
for line in raw.decode('ascii').split('\r\n'):
    line = line.split(';', 1)[0].strip()
    if re.fullmatch(r'\[.+\]', line):
        current = line[1:-1].strip().lower(); sections[current] = []
    elif line and current is not None:
        sections[current].append(line)
models = [m for m in sections.get('manufacturer', []) if m.startswith('%ManufacturerName%')]
if len(models) != 1: sys.exit('no single [Manufacturer] line: %r' % models)
parts = [p.strip() for p in models[0].split('=', 1)[1].split(',')]
wanted = {'ntx86', 'ntamd64', 'ntarm64'}
if {p.lower() for p in parts[1:]} != wanted: sys.exit('decorations %r, wanted %r' % (parts[1:], sorted(wanted)))
for decoration in parts[1:]:
    lines = sections.get(('%s.%s' % (parts[0], decoration)).lower())
    if lines != ['%%DeviceName%% = DfuInstall, %s' % sys.argv[2]]:
        sys.exit('[%s.%s] holds %r' % (parts[0], decoration, lines))
print('models for %s, each binding %s' % (', '.join(parts[1:]), sys.argv[2]))
PY
}
check "the driver INF binds the boot loader on x86, x64 and ARM64 Windows" inf_binds_every_architecture

# A catalogue's signature counts only on the Windows versions it was made for: the README's
# Inf2Cat line names every Windows the installer accepts, from its minimum on (its
# ${AtLeastWinN} refusal), on each architecture that Windows runs on. Without it a PC of a
# version the installer takes has an unsigned package, and pnputil refuses it there.
catalogue_names_every_accepted_windows() {  # [README] [installer script]
  python3 - "${1:-README.md}" "${2:-packaging/FirmwareLoader.nsi}" <<'PY'
import re, sys
# Each Windows the installer may accept, oldest first, with Inf2Cat's names for it.
WINDOWS = [
    ('Win8', ['8_X86', '8_X64', 'Server8_X64']),
    ('Win8.1', ['6_3_X86', '6_3_X64', 'Server6_3_X64']),
    ('Win10', ['10_X86', '10_X64', 'Server10_X64', '10_RS3_ARM64']),
]
installer = open(sys.argv[2], encoding='utf-8').read()
minimum = re.findall(r'\$\{IfNot\} \$\{AtLeast(Win[0-9.]+)\}', installer)
if len(minimum) != 1: sys.exit('no single ${IfNot} ${AtLeastWin...} in %s: %r' % (sys.argv[2], minimum))
versions = [w for w, _ in WINDOWS]
if minimum[0] not in versions: sys.exit('the installer accepts %s and later: not in this check\'s table' % minimum[0])
lines = re.findall(r'^ *Inf2Cat .*/os:(\S+)', open(sys.argv[1], encoding='utf-8').read(), re.M)
if len(lines) != 1: sys.exit('no single Inf2Cat line with /os: in %s: %r' % (sys.argv[1], lines))
named = {n.lower() for n in lines[0].split(',')}
missing = [n for w, names in WINDOWS[versions.index(minimum[0]):] for n in names if n.lower() not in named]
if missing: sys.exit('the installer accepts %s and later; the catalogue leaves out %s' % (minimum[0], ', '.join(missing)))
print('%s and later: %s' % (minimum[0], lines[0]))
PY
}
check "the driver catalogue names every Windows the installer accepts" catalogue_names_every_accepted_windows

# The check itself: the README line that named Windows 10 alone is told apart.
finds_a_catalogue_without_windows_8() {
  local dir; dir=$(mktemp -d)
  sed 's|/os:[^ ]*|/os:10_X86,10_X64,10_RS3_ARM64|' README.md >"$dir/README.md"
  if catalogue_names_every_accepted_windows "$dir/README.md" >"$dir/out" 2>&1; then rm -rf "$dir"; return 1; fi
  grep -q 'leaves out 8_X86, 8_X64, Server8_X64, 6_3_X86' "$dir/out"; local rc=$?
  rm -rf "$dir"; return "$rc"
}
check "a catalogue made for Windows 10 alone is refused by that check" finds_a_catalogue_without_windows_8

echo "static: $passed passed, $failed failed"
[ "$failed" = 0 ]
