# Finding and reading the instrument through the panel, with simulated instruments on ptys
# mapped to COM ports of the prefix. Needs instrument-sim and pty_modem_shim.so from the host
# build (LINK_HOST_BUILD, default build/host).

LINK_HOST_BUILD=${LINK_HOST_BUILD:-$PWD/build/host}
LINK_BOX_NO_LINK=$'Отсутствует связь с прибором!\n\nПопытаться соединиться ещё раз?'
LINK_LOGS=

# link_sim_start "role COMnumber settings" ...: one simulated port per argument; the registry
# then lists exactly these ports, in this order. Logs: $LINK_LOGS/<role>.rx.
link_sim_start() {
  local sim=$LINK_HOST_BUILD/sim/serial/instrument-sim shim=$LINK_HOST_BUILD/sim/serial/pty_modem_shim.so
  [ -x "$sim" ] && [ -e "$shim" ] || { echo "  instrument-sim or the pty shim is missing in $LINK_HOST_BUILD" >&2; return 1; }
  LINK_LOGS=$E2E_BUILD/e2e-state/link-$CURRENT_SCENARIO
  rm -rf "$LINK_LOGS"; mkdir -p "$LINK_LOGS"
  local specs=() coms=() entry role number settings
  for entry in "$@"; do
    read -r role number settings <<<"$entry"
    specs+=("link=com$number,log=$LINK_LOGS/$role.rx${settings:+,$settings}")
    coms+=("COM$number")
  done
  trap stop_instrument_sim EXIT
  start_instrument_sim "$sim" "${specs[@]}" || { echo "  the simulator did not start" >&2; return 1; }
  wine_serial_ports "${coms[@]}" || return 1
  # The loader under Wine waits for comm events on the ptys through the shim.
  wine_use_pty_shim "$shim"
}

# What the simulated port received, with carriage returns written as \r.
link_received() {
  sed -z 's/\r/\\r/g' "$LINK_LOGS/$1.rx" 2>/dev/null
}

link_expect_received() {
  local got
  got=$(link_received "$1")
  [ "$got" = "$2" ] || { echo "  port $1 received \"$got\", expected \"$2\"" >&2; return 1; }
}

# Reads the instrument with the panel's button and checks the four identity fields.
link_read_and_expect() {
  drv wait-text 1028 "$INSTR_CONNECT" 5000 \; click 1011 \; wait-text 1028 "$INSTR_CHOOSE_FILES" 15000 \
      \; expect-text 1012 "$1" \; expect-text 1014 "$2" \; expect-text 1015 "$3" \; expect-text 1016 "$4"
}

scenario_link_reads_cyrillic_5xxx() {
  link_sim_start "dev 31 series=5,script=cyr,serial=500001,version=2.05" || return 1
  start_loader || return 1
  link_read_and_expect "ОРСЕЛ-5310" "500001" "2.05" "nx4832k035_R5M_lcd(V1.2A)" || return 1
  shot identity
  link_expect_received dev '*IDN?\r*IDLCD\r' || return 1
  stop_loader
}

scenario_link_reads_latin_7xxx() {
  link_sim_start "dev 31 series=7,serial=700042,version=124" || return 1
  start_loader || return 1
  link_read_and_expect "ORSEL-7100" "700042" "1.24" "nx4832k035_R7M_lcd(V1.2A)" || return 1
  shot identity
  stop_loader
}

scenario_link_reads_cyrillic_8xxx() {
  link_sim_start "dev 31 series=8,script=cyr,serial=800777,version=3.10" || return 1
  start_loader || return 1
  link_read_and_expect "ОРСЕЛ-8120" "800777" "3.10" "nx4832k035_R8M_lcd(V1.2A)" || return 1
  stop_loader
}

scenario_link_silent_port_before_the_instrument() {
  link_sim_start "quiet 31 mode=silent" "dev 32 series=5" || return 1
  start_loader || return 1
  link_read_and_expect "ORSEL-5310" "051234" "2.05" "nx4832k035_R5M_lcd(V1.2A)" || return 1
  link_expect_received quiet '*IDN?\r' || return 1
  link_expect_received dev '*IDN?\r*IDLCD\r' || return 1
  stop_loader
}

scenario_link_no_ports_then_reconnect() {
  link_sim_start "dev 31 series=7" || return 1
  wine_serial_ports || return 1
  start_loader || return 1
  drv wait-text 1028 "$INSTR_CONNECT" 5000 \; click 1011 \; expect-box "$LINK_BOX_NO_LINK" 10000 || return 1
  shot reconnect-question
  # Yes without any port: the question comes again.
  drv answer-box 6 \; expect-box "$LINK_BOX_NO_LINK" 10000 || return 1
  # The instrument appears; Yes finds it.
  wine_serial_ports COM31 || return 1
  drv answer-box 6 \; wait-text 1028 "$INSTR_CHOOSE_FILES" 15000 \; expect-text 1012 "ORSEL-7100" \
      \; expect-text 1015 "1.23" || return 1
  stop_loader
}

scenario_link_no_ports_declined() {
  link_sim_start "dev 31 series=5" || return 1
  wine_serial_ports || return 1
  start_loader || return 1
  drv wait-text 1028 "$INSTR_CONNECT" 5000 \; click 1011 \; expect-box "$LINK_BOX_NO_LINK" 10000 \
      \; answer-box 7 \; expect-no-box 1000 \; expect-text 1012 "" \; expect-text 1016 "" \
      \; expect-text 1028 "$INSTR_CONNECT" \; expect-enabled 1011 1 || return 1
  link_expect_received dev '' || return 1
  stop_loader
}

scenario_link_two_instruments_first_listed_wins() {
  link_sim_start "first 31 series=7,script=cyr,serial=700001" "second 32 series=8" || return 1
  start_loader || return 1
  link_read_and_expect "ОРСЕЛ-7100" "700001" "1.23" "nx4832k035_R7M_lcd(V1.2A)" || return 1
  link_expect_received second '' || return 1
  stop_loader
}

scenario_link_master_mode_skips_the_display() {
  link_sim_start "dev 31 series=8,serial=800123" || return 1
  start_loader "-$TEST_ACCESS_WORD" || return 1
  drv wait-text 1028 "$INSTR_CONNECT" 5000 \; click 1011 \; wait-text 1028 "$INSTR_CHOOSE_FILES" 15000 \
      \; expect-selected 1013 3 \; expect-text 1014 "800123" \; expect-text 1015 "2.05" \; expect-text 1016 "" || return 1
  shot master-identity
  link_expect_received dev '*IDN?\r' || return 1
  stop_loader
}
