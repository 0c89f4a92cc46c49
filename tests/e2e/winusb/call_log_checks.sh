# What the test winusb.dll saw of a run, read from its call log (FWL_WINUSB_LOG). Sourced by
# tests/e2e/winusb/run.sh and scenarios.sh.
#
#   winusb_calls_clean LOG   no argument WinUSB refuses, at least one interface opened, every
#                            one freed and given the control pipe's timeout of 5000 ms

winusb_calls_clean() {
  local log=$1 opened freed timed
  [ -s "$log" ] || { echo "  no WinUSB call in $log" >&2; return 1; }
  if grep VIOLATION "$log" >&2; then return 1; fi
  opened=$(grep -cE '^Initialize .* -> ok ' "$log")
  freed=$(grep -cE '^Free #[0-9]+ -> ok$' "$log")
  timed=$(grep -cE '^SetPipePolicy #[0-9]+ pipe=0x00 policy=3 length=4 value=5000 -> ok$' "$log")
  if [ "$opened" = 0 ] || [ "$opened" != "$freed" ] || [ "$opened" != "$timed" ]; then
    echo "  interfaces opened $opened, freed $freed, given the pipe timeout $timed ($log)" >&2
    return 1
  fi
}
