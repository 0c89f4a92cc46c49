# Finding the Linux process that runs a Windows program under Wine, whichever width of Wine
# runs it. Sourced by tests/e2e/lib.sh; its table test is in tests/static/run.sh.
#
# A 64-bit Wine process shows the program's Unix path as its command line. A 32-bit one
# shows the Windows path Wine gave the program: Z: and the Unix path with backslashes, or,
# for a program inside the prefix's drive_c, C: and the path below it. Windows compares
# paths in any letter case, and so does this.

# wine_argv0_is <first word of a command line> <program's Unix path> [prefix]: true when a
# process with that first word runs the program. A decision only: it reads nothing.
wine_argv0_is() {
  local argv0=$1 unix=$2 prefix=${3:-} windows
  [ -n "$argv0" ] || return 1
  [ "$argv0" = "$unix" ] && return 0
  [[ $unix == /* ]] || return 1
  windows="Z:${unix//\//\\}"
  [ "${argv0,,}" = "${windows,,}" ] && return 0
  if [ -n "$prefix" ] && [[ $unix == "$prefix/drive_c/"* ]]; then
    windows=${unix#"$prefix/drive_c"}
    windows="C:${windows//\//\\}"
    [ "${argv0,,}" = "${windows,,}" ] && return 0
  fi
  return 1
}

# wine_program_pid <program's Unix path> [prefix]: the Linux PID of the newest process that
# runs the program (in that prefix, when one is given: shards and benchmarks run the same
# build side by side, each in a prefix of its own). Fails, printing nothing, when none does.
wine_program_pid() {
  local unix prefix=${2:-} file dir argv0 start best="" best_start=-1
  unix=$(realpath -m "$1")
  # Only processes whose command line holds the program's file name are looked at closely.
  for file in $(grep -l -a -i -F -- "${unix##*/}" /proc/[0-9]*/cmdline 2>/dev/null); do
    dir=${file%/cmdline}
    argv0=$(tr '\0' '\n' 2>/dev/null <"$file" | head -n 1)
    wine_argv0_is "$argv0" "$unix" "$prefix" || continue
    if [ -n "$prefix" ]; then
      wine_process_in_prefix "${dir#/proc/}" "$prefix" || continue
    fi
    # The start time is field 22 of stat, counted after the name in parentheses (which may
    # hold spaces).
    start=$(sed 's/^.*) //' "$dir/stat" 2>/dev/null | awk '{ print $20 }')
    [ -n "$start" ] && [ "$start" -gt "$best_start" ] || continue
    best=${dir#/proc/} best_start=$start
  done
  [ -n "$best" ] && echo "$best"
}

# wine_process_in_prefix <pid> <prefix>: true when the process runs with that WINEPREFIX. A
# process that ends meanwhile is not (and says nothing).
wine_process_in_prefix() {
  tr '\0' '\n' 2>/dev/null <"/proc/$1/environ" | grep -qxF "WINEPREFIX=$2"
}

# prefix_wineservers <prefix>: the PIDs of the wineservers that serve that prefix (every
# prefix has its own; either width of Wine names it wineserver...).
prefix_wineservers() {
  local pid
  for pid in $(pgrep wineserver); do
    wine_process_in_prefix "$pid" "$1" && echo "$pid"
  done
}
