# Finding and reading the instrument through the panel, with simulated instruments on the
# prefix's COM ports (attach_instruments of tests/e2e/lib.sh).

LINK_BOX_NO_LINK=$'Отсутствует связь с прибором!\n\nПопытаться соединиться ещё раз?'

# Checks everything the simulated port received, carriage returns written as \r.
link_expect_received() {
  local got
  got=$(sed -z 's/\r/\\r/g' "$E2E_STATE/${1,,}.rx" 2>/dev/null)
  [ "$got" = "$2" ] || { echo "  $1 received \"$got\", expected \"$2\"" >&2; return 1; }
}

# Reads the instrument with the panel's button and checks the four identity fields.
link_read_and_expect() {
  read_instrument \; expect-text 1012 "$1" \; expect-text 1014 "$2" \; expect-text 1015 "$3" \
      \; expect-text 1016 "$4"
}

scenario_link_reads_cyrillic_5xxx() {
  attach_instruments "COM31:series=5,script=cyr,serial=500001,version=2.05" || return 1
  start_loader || return 1
  link_read_and_expect "ОРСЕЛ-5310" "500001" "2.05" "ordsp43a_R5M_lcd(V1.2A)" || return 1
  shot identity
  link_expect_received COM31 '*IDN?\r*IDLCD\r' || return 1
  stop_loader
}

scenario_link_reads_latin_7xxx() {
  attach_instruments "COM31:series=7,serial=700042,version=124" || return 1
  start_loader || return 1
  link_read_and_expect "ORSEL-7100" "700042" "1.24" "ordsp43a_R7M_lcd(V1.2A)" || return 1
  shot identity
  stop_loader
}

scenario_link_reads_cyrillic_8xxx() {
  attach_instruments "COM31:series=8,script=cyr,serial=800777,version=3.10" || return 1
  start_loader || return 1
  link_read_and_expect "ОРСЕЛ-8120" "800777" "3.10" "ordsp43a_R8M_lcd(V1.2A)" || return 1
  stop_loader
}

scenario_link_silent_port_before_the_instrument() {
  attach_instruments "COM31:mode=silent" "COM32:series=5" || return 1
  start_loader || return 1
  link_read_and_expect "ORSEL-5310" "051234" "2.05" "ordsp43a_R5M_lcd(V1.2A)" || return 1
  link_expect_received COM31 '*IDN?\r' || return 1
  link_expect_received COM32 '*IDN?\r*IDLCD\r' || return 1
  stop_loader
}

scenario_link_wordless_and_garbage_ports_are_passed_over() {
  attach_instruments "COM31:mode=noword" "COM32:mode=garbage" "COM33:series=7,script=cyr" || return 1
  start_loader || return 1
  link_read_and_expect "ОРСЕЛ-7100" "051234" "1.23" "ordsp43a_R7M_lcd(V1.2A)" || return 1
  link_expect_received COM31 '*IDN?\r' || return 1
  link_expect_received COM32 '*IDN?\r' || return 1
  stop_loader
}

scenario_link_no_ports_then_reconnect() {
  start_loader || return 1
  drv wait-text 1028 "$INSTR_CONNECT" 5000 \; click 1011 \; expect-box "$LINK_BOX_NO_LINK" 10000 || return 1
  shot reconnect-question
  # Yes without any port: the question comes again.
  drv answer-box 6 \; expect-box "$LINK_BOX_NO_LINK" 10000 || return 1
  # The instrument is plugged in; Yes finds it.
  attach_instruments "COM31:series=7" || return 1
  drv answer-box 6 \; wait-text 1028 "$INSTR_CHOOSE_FILES" 20000 \; expect-text 1012 "ORSEL-7100" \
      \; expect-text 1015 "1.23" || return 1
  stop_loader
}

scenario_link_no_ports_declined() {
  start_loader || return 1
  drv wait-text 1028 "$INSTR_CONNECT" 5000 \; click 1011 \; expect-box "$LINK_BOX_NO_LINK" 10000 \
      \; answer-box 7 \; expect-no-box 1000 \; expect-text 1012 "" \; expect-text 1016 "" \
      \; expect-text 1028 "$INSTR_CONNECT" \; expect-enabled 1011 1 || return 1
  stop_loader
}

scenario_link_two_instruments_first_listed_wins() {
  attach_instruments "COM31:series=7,script=cyr,serial=700001" "COM32:series=8" || return 1
  start_loader || return 1
  link_read_and_expect "ОРСЕЛ-7100" "700001" "1.23" "ordsp43a_R7M_lcd(V1.2A)" || return 1
  link_expect_received COM32 '' || return 1
  stop_loader
}

scenario_link_master_mode_skips_the_display() {
  attach_instruments "COM31:series=8,serial=800123" || return 1
  start_loader "-$TEST_ACCESS_WORD" || return 1
  read_instrument \; expect-selected 1013 3 \; expect-text 1014 "800123" \; expect-text 1015 "2.05" \
      \; expect-text 1016 "" || return 1
  shot master-identity
  link_expect_received COM31 '*IDN?\r' || return 1
  stop_loader
}

# The first listed port never takes a byte (a paired radio port whose far end is away): the
# search, which runs on the main thread, gives it up at its write limit and finds the
# instrument behind it; the window answers within the search's own time: the first port's
# write limit (506 ms for "*IDN?\r"), the second port's two questions (at most 2 x 1000 ms and
# 250 ms of pauses) and the instruction's blink (900 ms), 3656 ms at the most, counted here
# from 200 ms after the click. A window held past the driver's 5000 ms for a text reads as
# 5000 or more. With that port alone, the reconnect question comes and the panel stays usable.
scenario_link_port_that_takes_no_data_is_passed_over() {
  attach_instruments "COM31:stall-after=0" "COM32:series=5" || return 1
  start_loader || return 1
  local took
  took=$(drv wait-text 1028 "$INSTR_CONNECT" 5000 \; click 1011 \; sleep 200 \; mark \; text 1028 \; since-mark | tail -1) ||
    return 1
  echo "  the window answered in $took ms during the search"
  [ "$took" -lt 4500 ] || { echo "  the window took $took ms to answer" >&2; return 1; }
  drv wait-text 1028 "$INSTR_CHOOSE_FILES" 20000 \; expect-text 1012 "ORSEL-5310" \
      \; expect-text 1016 "ordsp43a_R5M_lcd(V1.2A)" || return 1
  link_expect_received COM31 '' && link_expect_received COM32 '*IDN?\r*IDLCD\r' || return 1
  stop_loader || return 1
  attach_instruments "COM31:stall-after=0" || return 1
  start_loader || return 1
  drv wait-text 1028 "$INSTR_CONNECT" 5000 \; click 1011 \; expect-box "$LINK_BOX_NO_LINK" 10000 || return 1
  shot reconnect-question
  drv answer-box 7 \; expect-no-box 1000 \; expect-text 1028 "$INSTR_CONNECT" \; expect-enabled 1011 1 || return 1
  stop_loader
}
