# The display update through the instrument, driven as a technician would: the instrument
# read, a .tft file chosen, "Обновить прошивку LCD" pressed; the simulated instrument passes
# the stream through to its display controller at 115200 baud, keeps the received file and
# logs every command and block it understood.
#
# Helpers for other scenario files (the trace scenarios use them too):
#   display_attach SERIES [KNOBS]        plays one instrument of the series on COM5, with
#                                        instrument-sim knobs (comma-separated), its upload
#                                        kept in $DISPLAY_RECEIVED, its events in $DISPLAY_EVENTS;
#                                        its line runs 8 times faster than the baud rate unless
#                                        the knobs say otherwise (pace=1: real time)
#   display_make_tft SIZE [VERSION]      makes a .tft for the attached series (random bytes;
#                                        version default V1.3A, newer than the instrument's);
#                                        sets DISPLAY_TFT (Windows path) and DISPLAY_TFT_HOST
#   display_offer [LOADER ARGS]          starts the loader, reads the instrument, chooses
#                                        $DISPLAY_TFT and goes to the update: 1026 on offer
#   display_expect_upload_runs           after a press on 1026: caption, pane, buttons and a
#                                        bar that fills (one screenshot while it runs)
#   display_expect_success               the success box, answered; the panel afterwards
#   display_expect_received              the controller holds $DISPLAY_TFT_HOST byte for byte
#   display_upload_events                the events of the last upload, without their times

DISPLAY_SERIES=5
DISPLAY_TFT=
DISPLAY_TFT_HOST=
DISPLAY_RECEIVED=
DISPLAY_EVENTS=
DISPLAY_IDOK=1
DISPLAY_IDYES=6
DISPLAY_IDNO=7
DISPLAY_WAIT='Дождитесь завершения обновления прошивки...'
DISPLAY_INSTR_UPDATE_LCD=$'Обновление прошивки LCD\r\n\r\nУбедитесь, что прибор включён в обычном режиме.\r\nНажмите кнопку "Обновить прошивку LCD".\r\nПосле завершения обновления выключите прибор.'
DISPLAY_CONNECTING='Установка соединения с контроллером LCD...'
DISPLAY_WRITING='Запись прошивки LCD'
DISPLAY_DONE=$'Прошивка дисплея обновлена успешно!\n\nВыключите прибор!'
DISPLAY_FAILED=$'Ошибка при обновлении прошивки LCD!\n\nПопробовать обновить прошивку ещё раз?'
DISPLAY_SWITCH_OFF=$'Выключите прибор.\n\nСпустя несколько секунд, включите его в обычном режиме.'
DISPLAY_TOO_SLOW='Прибор слишком долго не отвечает!'
DISPLAY_WRITE_ERROR='Ошибка передачи данных.'
DISPLAY_NO_LINK=$'Отсутствует связь с прибором!\n\nПопытаться соединиться ещё раз?'
DISPLAY_NO_SERIES=$'Тип прибора не определён!\n\nПрошивку LCD обновить нельзя.'

display_attach() {
  DISPLAY_SERIES=$1
  DISPLAY_RECEIVED=$E2E_STATE/com5.upload
  DISPLAY_EVENTS=$E2E_STATE/com5.events
  rm -f "$DISPLAY_RECEIVED" "$DISPLAY_EVENTS"
  attach_instruments "COM5:series=$1,upload=$DISPLAY_RECEIVED,events=$DISPLAY_EVENTS,pace=8${2:+,$2}"
}

display_make_tft() {
  local name="ordsp43a_R${DISPLAY_SERIES}M_lcd(${2:-V1.3A}).tft"
  DISPLAY_TFT=$(firmware_file "$name" "$1") || return 1
  DISPLAY_TFT_HOST=$WINEPREFIX/drive_c/fw/$name
}

display_offer() {
  start_loader "$@" && read_instrument || return 1
  drv click 1023 \; file-dialog choose "$DISPLAY_TFT" \; expect-no-box 500 \; expect-text 1022 "$DISPLAY_TFT" \
      \; wait-enabled 1021 1 \; click 1021 \; wait-enabled 1026 1 \; wait-text 1028 "$DISPLAY_INSTR_UPDATE_LCD" 5000
}

display_progress() { drv progress 1030; }

# Waits until the bar shows more than the given percent: display_wait_progress PERCENT SECONDS.
display_wait_progress() {
  local deadline=$(( $(date +%s) + $2 )) position
  while [ "$(date +%s)" -lt "$deadline" ]; do
    position=$(display_progress) || return 1
    [ "$position" -gt "$1" ] && return 0
    sleep 0.3
  done
  echo "  [$CURRENT_SCENARIO] the bar stayed at $position" >&2
  return 1
}

display_expect_upload_runs() {
  drv wait-text 1029 "$DISPLAY_CONNECTING" 15000 \; expect-text 1028 "$DISPLAY_WAIT" \; expect-enabled 1026 0 \
      \; expect-enabled 1027 0 \; expect-enabled 1024 0 \; wait-text 1029 "$DISPLAY_WRITING" 30000 || return 1
  display_wait_progress 4 120 || return 1
  shot uploading
}

display_expect_success() {
  drv expect-box "$DISPLAY_DONE" 180000 \; box-centered || return 1
  shot success
  drv answer-box $DISPLAY_IDOK \; wait-enabled 1027 1 \; expect-enabled 1026 0 \; expect-enabled 1024 0 \
      \; expect-text 1028 "" \; expect-text 1029 "" || return 1
  [ "$(display_progress)" = 0 ] || { echo "  the bar is not empty after the upload" >&2; return 1; }
  shot after
}

display_expect_received() {
  cmp "$DISPLAY_TFT_HOST" "$DISPLAY_RECEIVED" >&2 || { echo "  the display controller did not get the file" >&2; return 1; }
  ! grep ' early data ' "$DISPLAY_EVENTS" >&2 || { echo "  bytes reached the display controller before its answer" >&2; return 1; }
}

# The events since the last identification: what the upload sent and what was taken.
display_upload_events() {
  awk '{ $1 = ""; sub(/^ /, ""); print }' "$DISPLAY_EVENTS" | awk '/^instrument \*IDLCD$/ { n = 0; delete e; next } { e[n++] = $0 } END { for (i = 0; i < n; i++) print e[i] }'
}

display_expect_events() {  # display_expect_events LINE...
  local got expected
  got=$(display_upload_events)
  expected=$(printf '%s\n' "$@")
  [ "$got" = "$expected" ] || { printf '  events:\n%s\n  expected:\n%s\n' "$got" "$expected" >&2; return 1; }
}

display_count_events() { display_upload_events | grep -cxF "$1"; }

display_expect_count() {  # display_expect_count LINE N
  local n; n=$(display_count_events "$1")
  [ "$n" = "$2" ] || { echo "  \"$1\" $n times, expected $2" >&2; return 1; }
}

# The block events of a file of the given size: "block 1 4096" ... with the last one shorter.
display_block_events() {
  local left=$1 n=0
  while [ "$left" -gt 0 ]; do
    n=$((n + 1))
    if [ "$left" -gt 4096 ]; then echo "block $n 4096"; left=$((left - 4096)); else echo "block $n $left"; left=0; fi
  done
}

# One full upload of a file of a few hundred KiB for a series, byte for byte, at the real
# line rate.
display_series_upload() {  # display_series_upload SERIES SIZE FIRST-EVENTS...
  local series=$1 size=$2 blocks; shift 2
  display_attach "$series" pace=1 && display_make_tft "$size" && display_offer || return 1
  drv click 1026 || return 1
  display_expect_upload_runs && display_expect_success && display_expect_received || return 1
  mapfile -t blocks < <(display_block_events "$size")
  display_expect_events "$@" "display connect" "display whmi-wri $size,115200,a" "${blocks[@]}" "display rest" || return 1
  stop_loader
}

scenario_display_5xxx_upload_arrives_byte_for_byte() {
  display_series_upload 5 307200 "instrument ;SET:FWLCDON"
}

scenario_display_7xxx_upload_switches_the_mode_first() {
  display_series_upload 7 204800 "instrument ;SYST:MODE 6" "instrument ;SYST:MODE?" "instrument ;SET:FWLCDON"
}

scenario_display_8xxx_upload_arrives_byte_for_byte() {
  display_series_upload 8 262144 "instrument ;SET:FWLCDON"
}

# Files of 0, 4097 and 8192 bytes, one after the other in one run, each in a new cycle: the
# announcement carries the size, the blocks are exactly those of the size, "rest" follows.
scenario_display_empty_and_boundary_files_send_exactly_their_blocks() {
  display_attach 5 || return 1
  local size version=2 first=1 blocks
  for size in 0 4097 8192; do
    version=$((version + 1))
    display_make_tft "$size" "V1.${version}A" || return 1
    if [ "$first" = 1 ]; then
      display_offer || return 1
      first=0
    else
      drv click 1027 \; wait-text 1028 "$INSTR_CONNECT" 5000 \; click 1011 \; wait-text 1028 "$INSTR_CHOOSE_FILES" 20000 \
          \; click 1023 \; file-dialog choose "$DISPLAY_TFT" \; expect-no-box 500 \; wait-enabled 1021 1 \; click 1021 \
          \; wait-enabled 1026 1 || return 1
    fi
    drv click 1026 || return 1
    display_expect_success && display_expect_received || return 1
    mapfile -t blocks < <(display_block_events "$size")
    display_expect_events "instrument ;SET:FWLCDON" "display connect" "display whmi-wri $size,115200,a" "${blocks[@]}" \
        "display rest" || return 1
  done
  stop_loader
}

# An instrument that never takes the pass-through gets ";SET:FWLCDON\r" 11 times; Yes to
# the retry question tells the technician to switch it off and on, and offers 1026 again,
# which then works with the instrument switched on anew.
scenario_display_passthrough_always_refused_then_retry() {
  display_attach 8 "passthrough-wrong=always" && display_make_tft 4097 && display_offer || return 1
  drv click 1026 \; expect-box "$DISPLAY_FAILED" 60000 \; box-centered || return 1
  shot retry-question
  display_expect_count "instrument ;SET:FWLCDON" 11 && display_expect_count "display connect" 0 || return 1
  drv expect-enabled 1027 1 \; expect-text 1029 "" \; answer-box $DISPLAY_IDYES \; expect-box "$DISPLAY_SWITCH_OFF" \
      \; box-centered || return 1
  shot switch-off
  drv answer-box $DISPLAY_IDOK \; wait-text 1028 "$DISPLAY_INSTR_UPDATE_LCD" 5000 \; expect-enabled 1026 1 || return 1
  [ "$(display_progress)" = 0 ] || { echo "  the bar is not empty after the failure" >&2; return 1; }
  shot offered-again
  # Switched off and on: the instrument takes the pass-through now.
  display_attach 8 && drv click 1026 || return 1
  display_expect_success && display_expect_received || return 1
  stop_loader
}

# A display controller that never answers "connect" rightly gets it 16 times; No to the
# retry question leaves only the new cycle.
scenario_display_connect_always_refused_then_no() {
  display_attach 5 "connect-wrong=always" && display_make_tft 4097 && display_offer || return 1
  drv click 1026 \; expect-box "$DISPLAY_FAILED" 90000 || return 1
  display_expect_count "instrument ;SET:FWLCDON" 1 && display_expect_count "display connect" 16 &&
    display_expect_count "display whmi-wri 4097,115200,a" 0 || return 1
  drv answer-box $DISPLAY_IDNO \; expect-no-box 1500 \; expect-enabled 1027 1 \; expect-enabled 1026 0 \
      \; expect-text 1028 "" \; expect-text 1029 "" || return 1
  shot declined
  drv delete-file "$DISPLAY_TFT" 1 || return 1
  stop_loader
}

# Refused twice, the pass-through and "connect" go on, and the upload ends well.
scenario_display_refusals_within_the_limits_are_repeated() {
  display_attach 5 "passthrough-wrong=10,connect-wrong=15" && display_make_tft 4097 && display_offer || return 1
  drv click 1026 && display_expect_success && display_expect_received || return 1
  display_expect_count "instrument ;SET:FWLCDON" 11 && display_expect_count "display connect" 16 || return 1
  stop_loader
}

# "6" without its carriage return does not confirm the mode: the upload fails at once,
# without asking again and without the pass-through.
scenario_display_7xxx_mode_without_cr_fails_at_once() {
  display_attach 7 "mode-reply=6" && display_make_tft 4097 && display_offer || return 1
  drv click 1026 \; expect-box "$DISPLAY_FAILED" 30000 || return 1
  display_expect_events "instrument ;SYST:MODE 6" "instrument ;SYST:MODE?" || return 1
  drv answer-box $DISPLAY_IDNO \; wait-enabled 1027 1 || return 1
  stop_loader
}

# The display controller falls silent at block 3: the link's time limit ends the upload; the
# bar is emptied and no tick of the progress timer fills it again; the file is closed.
scenario_display_silence_at_block_n() {
  display_attach 5 "silent-block=3" && display_make_tft 40960 && display_offer || return 1
  drv click 1026 && display_wait_progress 4 60 || return 1
  # While the upload holds the file, it cannot be deleted.
  drv delete-file "$DISPLAY_TFT" 0 \; expect-box "$DISPLAY_TOO_SLOW" 30000 \; box-centered || return 1
  shot too-slow
  display_expect_count "block 3 4096" 1 && display_expect_count "block 4 4096" 0 || return 1
  drv answer-box $DISPLAY_IDOK \; wait-enabled 1027 1 \; expect-text 1029 "" \; expect-enabled 1026 0 || return 1
  [ "$(display_progress)" = 0 ] || { echo "  the bar is not empty after the time-out" >&2; return 1; }
  drv sleep 1600 \; expect-text 1029 "" \; expect-no-box 0 || return 1
  [ "$(display_progress)" = 0 ] || { echo "  the bar was filled again after the time-out" >&2; return 1; }
  drv delete-file "$DISPLAY_TFT" 1 || return 1
  shot after
  stop_loader
}

# A block answered wrongly, or with garbage, fails the upload at once.
scenario_display_wrong_and_garbage_acknowledgements() {
  local knob
  for knob in bad-block=2 garbage-block=1; do
    display_attach 8 "$knob" && display_make_tft 16384 || return 1
    if [ "$knob" = bad-block=2 ]; then display_offer || return 1; fi
    drv click 1026 \; expect-box "$DISPLAY_FAILED" 60000 || return 1
    display_expect_count "block ${knob#*=} 4096" 1 && display_expect_count "block $(( ${knob#*=} + 1 )) 4096" 0 || return 1
    drv answer-box $DISPLAY_IDYES \; answer-box $DISPLAY_IDOK \; wait-enabled 1026 1 || return 1
  done
  stop_loader
}

# No instrument answers when 1026 is pressed: declining the reconnect question leaves the
# panel as it was, with the update still on offer.
scenario_display_reconnect_declined_leaves_the_offer() {
  display_attach 5 && display_make_tft 4097 && display_offer || return 1
  attach_instruments || return 1
  drv click 1026 \; expect-box "$DISPLAY_NO_LINK" 15000 || return 1
  drv answer-box $DISPLAY_IDNO \; expect-no-box 1500 \; expect-enabled 1026 1 \; expect-enabled 1027 1 \
      \; expect-text 1028 "$DISPLAY_INSTR_UPDATE_LCD" \; expect-text 1029 "" || return 1
  drv delete-file "$DISPLAY_TFT" 1 || return 1
  stop_loader
}

# The instrument is switched on only after 1026 was pressed: Yes to the reconnect question
# opens the link in duplex mode, and the upload runs on it to the end (in real time, so that
# its caption and bar are seen). Its replies come in pieces, each of which the duplex link
# delivers on its own.
scenario_display_upload_after_a_reconnect() {
  display_attach 8 && display_make_tft 20480 && display_offer || return 1
  attach_instruments || return 1
  drv click 1026 \; expect-box "$DISPLAY_NO_LINK" 15000 || return 1
  display_attach 8 "pace=1,pieces-ms=10" && drv answer-box $DISPLAY_IDYES || return 1
  display_expect_upload_runs && display_expect_success && display_expect_received || return 1
  stop_loader
}

# A duplex upload whose port completes each write only as the instrument takes its bytes
# (at the display line's rate, as a USB serial port does), with the trace on: the knobs of
# the instrument that is switched on before Yes to the reconnect question.
# The program's writes go at half the line's rate (174 us a byte): a block's write lasts
# 712 ms, so that an acknowledgement that comes during it does so with a loaded machine's
# delay to spare (the program begins a block 30 ms after the last one's answer, but a busy
# machine can begin it some hundreds of ms later: at the line's own rate a test run's write
# began after a repeat meant to fall inside it).
display_duplex_upload() {  # display_duplex_upload KNOBS
  trace_make_tft 8 12288 && display_attach 8 || return 1
  FWL_PTY_WRITE_BYTE_US=174 display_offer /l && attach_instruments || return 1
  drv click 1026 \; expect-box "$DISPLAY_NO_LINK" 15000 || return 1
  display_attach 8 "pace=1,$1" && drv answer-box $DISPLAY_IDYES
}

display_expect_dropped() {  # display_expect_dropped TEXT
  drv trace-log | grep -F -e "$1" >&2 || { echo "  the trace shows no \"$1\"" >&2; return 1; }
}

# An acknowledgement before its block's end comes while the block is still being written: it
# is dropped (and traced), and the next block waits for the answer at the block's end. The
# controller gets the file byte for byte.
scenario_display_early_acknowledgement_is_dropped() {
  display_duplex_upload "early-ack=2" && display_expect_success && display_expect_received || return 1
  display_expect_count "early ack 2" 1 && display_expect_dropped "Dropped before its command was written" || return 1
  stop_loader
}

# A repeated acknowledgement comes while the next block is being written: dropped, and the
# block after it is not handed over early. The repeat comes 370 ms after the acknowledgement:
# the next block's write begins 30 ms after it (the program's pause) and lasts 712 ms at half
# the line's rate, so the repeat falls in the write with some 340 ms on either side. (20 ms
# after it, a reader that came late on a loaded machine read both bytes at once, and the
# repeat was dropped as one that came with the acknowledgement instead; 200 ms after it, with
# the write at the line's rate, a test run's write began 230 ms after the acknowledgement, and
# the repeat came before it.)
scenario_display_repeated_acknowledgement_is_dropped() {
  display_duplex_upload "repeat-ack=1,repeat-gap-ms=370" && display_expect_success && display_expect_received || return 1
  display_expect_count "repeat ack 1" 1 && display_expect_dropped "Dropped before its command was written" || return 1
  stop_loader
}

# A repeated acknowledgement that comes after the next block was written cannot be told from
# that block's own: the block after it goes early, the controller drops its first bytes, and
# the upload ends with the time-out box, never with success.
scenario_display_late_repeated_acknowledgement_ends_with_a_message() {
  trace_make_tft 8 16384 && display_attach 8 && display_offer && attach_instruments || return 1
  drv click 1026 \; expect-box "$DISPLAY_NO_LINK" 15000 || return 1
  display_attach 8 "pace=1,repeat-ack=1,repeat-gap-ms=150" && drv answer-box $DISPLAY_IDYES || return 1
  drv expect-box "$DISPLAY_TOO_SLOW" 40000 || return 1
  display_expect_count "repeat ack 1" 1 || return 1
  drv answer-box $DISPLAY_IDOK \; wait-enabled 1027 1 || return 1
  stop_loader
}

# A duplex link has no time limit of its own: the upload watches it for the link's 5000 ms
# and then ends as after the exchange thread's time-out.
# The instrument is off when 1026 is pressed and switched on with the given knobs before Yes
# to the reconnect question: the upload runs on a duplex link until its watch for a reply
# gives the time-out box.
display_time_out_after_a_reconnect() {  # display_time_out_after_a_reconnect KNOBS
  display_attach 5 && display_make_tft 40960 && display_offer || return 1
  attach_instruments || return 1
  drv click 1026 \; expect-box "$DISPLAY_NO_LINK" 15000 || return 1
  display_attach 5 "$1" && drv answer-box $DISPLAY_IDYES || return 1
  drv expect-box "$DISPLAY_TOO_SLOW" 40000
}

scenario_display_silence_after_a_reconnect_is_timed_out() {
  display_time_out_after_a_reconnect "silent-block=2" || return 1
  shot too-slow
  display_expect_count "block 2 4096" 1 && display_expect_count "block 3 4096" 0 || return 1
  drv answer-box $DISPLAY_IDOK \; wait-enabled 1027 1 \; expect-text 1029 "" \; expect-no-box 1000 || return 1
  [ "$(display_progress)" = 0 ] || { echo "  the bar is not empty after the time-out" >&2; return 1; }
  drv delete-file "$DISPLAY_TFT" 1 || return 1
  stop_loader
}

# The chosen file is gone when 1026 is pressed: a box says that it cannot be opened (no press
# does nothing), nothing is sent through to the display controller and the panel stays as it
# was; once the file is there again, the next press uploads it.
DISPLAY_CANNOT_OPEN=$'Не удаётся открыть файл прошивки LCD!\n\nПрошивку LCD обновить нельзя.'

scenario_display_missing_file_is_told_and_starts_nothing() {
  display_attach 5 && display_make_tft 4097 && display_offer || return 1
  local kept=$E2E_STATE/kept.tft
  mv "$DISPLAY_TFT_HOST" "$kept" || return 1
  drv click 1026 \; expect-box "$DISPLAY_CANNOT_OPEN" 5000 || return 1
  shot box
  drv answer-box $DISPLAY_IDOK \; expect-no-box 500 \; expect-enabled 1026 1 \
      \; expect-text 1028 "$DISPLAY_INSTR_UPDATE_LCD" \; expect-text 1029 "" || return 1
  display_expect_count "instrument ;SET:FWLCDON" 0 && display_expect_count "display connect" 0 || return 1
  mv "$kept" "$DISPLAY_TFT_HOST" || return 1
  drv click 1026 && display_expect_success && display_expect_received || return 1
  stop_loader
}

# Closing the window in the middle of an upload ends the program at once.
# Closing during the upload asks first (No is the default). Yes: the upload ends there and
# the program exits with 0. No: the upload goes on and the controller gets the whole file.
DISPLAY_CLOSE_QUESTION=$'Идёт обновление прошивки. Если закрыть программу сейчас, прошивка будет записана не полностью.\n\nЗакрыть программу?'
scenario_display_close_during_the_upload() {
  display_attach 7 && display_make_tft 204800 && display_offer || return 1
  drv click 1026 && display_wait_progress 2 60 || return 1
  drv close \; expect-box "$DISPLAY_CLOSE_QUESTION" 5000 || return 1
  shot question
  drv answer-box 6 || return 1
  local rc=0
  wait "$LOADER_PID" || rc=$?
  LOADER_PID=
  [ "$rc" = 0 ] || { echo "  loader exit code $rc" >&2; return 1; }
}

scenario_display_close_answered_no_lets_the_upload_finish() {
  # At the line's real rate (about 6 s of data): the close comes while the upload runs, also
  # on a busy machine, where the driver's own steps take their time.
  display_attach 7 pace=1 && display_make_tft 65536 && display_offer || return 1
  drv click 1026 && display_wait_progress 2 60 || return 1
  drv close \; expect-box "$DISPLAY_CLOSE_QUESTION" 5000 \; answer-box 7 || return 1
  display_expect_success && display_expect_received || return 1
  stop_loader
}

# The instrument goes away after block 2 (its port disappears). What the link then reports
# differs from run to run under Wine: the next write fails, or the reply wait times out, or
# it ends with nothing read. Each way ends the upload with a box and leaves the panel alike:
# the new cycle offered, the bar empty, the file closed.
scenario_display_instrument_gone_in_the_middle() {
  display_attach 5 "gone-block=2" && display_make_tft 40960 && display_offer || return 1
  drv click 1026 || return 1
  local text; text=$(drv box-text 40000) || return 1
  shot gone
  display_expect_count "block 2 4096" 1 && display_expect_count "gone" 1 || return 1
  case $text in
    "$DISPLAY_WRITE_ERROR") drv answer-box $DISPLAY_IDOK \; expect-box "$DISPLAY_FAILED" 5000 \; answer-box $DISPLAY_IDNO ;;
    "${DISPLAY_FAILED//$'\n'/\\n}") drv answer-box $DISPLAY_IDNO ;;
    "$DISPLAY_TOO_SLOW") drv answer-box $DISPLAY_IDOK ;;
    *) echo "  unexpected box: $text" >&2; false ;;
  esac || return 1
  drv wait-enabled 1027 1 \; expect-enabled 1026 0 \; expect-text 1029 "" \; expect-no-box 1500 || return 1
  [ "$(display_progress)" = 0 ] || { echo "  the bar is not empty after the failure" >&2; return 1; }
  drv delete-file "$DISPLAY_TFT" 1 || return 1
  stop_loader
}

# A write that fails in the middle of an upload (the writing thread reports WM_LINK_ERROR,
# 1127, and awaits no reply): after the transfer error box the upload ends through the
# failure path and the retry question follows. The controller is silent from block 3 on, so
# nothing else comes meanwhile; the boxes are answered at once, well within the link's own
# time limit for block 3.
scenario_display_write_error_ends_the_upload() {
  display_attach 5 "silent-block=3" && display_make_tft 40960 && display_offer || return 1
  drv click 1026 || return 1
  local tries
  for tries in $(seq 150); do
    [ "$(display_count_events "block 3 4096")" = 1 ] && break
    sleep 0.1
  done
  drv post 1127 31 0 \; expect-box "$DISPLAY_WRITE_ERROR" \; answer-box $DISPLAY_IDOK \
      \; expect-box "$DISPLAY_FAILED" 2000 \; answer-box $DISPLAY_IDNO \; wait-enabled 1027 1 \; expect-enabled 1026 0 \
      \; expect-text 1029 "" \; expect-no-box 6000 || return 1
  [ "$(display_progress)" = 0 ] || { echo "  the bar is not empty after the failure" >&2; return 1; }
  drv delete-file "$DISPLAY_TFT" 1 || return 1
  shot after
  stop_loader
}

# A reply that comes while the time-out box is shown, on a duplex link (after a reconnect):
# the upload is wound up before the box, so the late acknowledgement of block 2 finds nothing
# in flight. No block 3 goes out, no second box opens inside the first, and once the box is
# answered the panel offers the new cycle only.
scenario_display_late_reply_inside_the_time_out_box_runs_nothing() {
  display_time_out_after_a_reconnect "late-block=2,late-ms=6500" || return 1
  # The late acknowledgement arrives some 1.5 s after the box came up.
  local tries
  for tries in $(seq 60); do
    grep -q ' block 2 4096$' "$DISPLAY_EVENTS" && break
    sleep 0.1
  done
  drv sleep 2500 \; expect-box "$DISPLAY_TOO_SLOW" 0 || return 1
  shot box-after-the-late-reply
  display_expect_count "block 3 4096" 0 || return 1
  drv answer-box $DISPLAY_IDOK \; expect-no-box 1500 \; wait-enabled 1027 1 \; expect-enabled 1026 0 \
      \; expect-text 1029 "" || return 1
  [ "$(display_progress)" = 0 ] || { echo "  the bar is not empty after the time-out" >&2; return 1; }
  display_expect_count "block 3 4096" 0 || return 1
  drv delete-file "$DISPLAY_TFT" 1 || return 1
  stop_loader
}

# What the port takes of an upload of SIZE bytes up to the end of block 2, into
# DISPLAY_STALL_TAKEN: the identification of the link's port search, the pass-through,
# "connect", the announcement (each command with its FF FF FF) and two blocks.
DISPLAY_STALL_TAKEN=
display_stall_after_two_blocks() {  # display_stall_after_two_blocks SIZE
  DISPLAY_STALL_TAKEN=$(( 6 + 7 + 13 + 10 + $(printf 'whmi-wri %s,115200,a' "$1" | wc -c) + 3 + 2 * 4096 ))
}

# Returns once the simulator has stopped taking data after DISPLAY_STALL_TAKEN bytes.
display_wait_for_the_stall() {
  local tries
  for tries in $(seq 300); do
    grep -q ' stalled after ' "$DISPLAY_EVENTS" && break
    sleep 0.1
  done
  grep -q " stalled after $DISPLAY_STALL_TAKEN\$" "$DISPLAY_EVENTS" || { echo "  the port did not stall" >&2; return 1; }
}

# After No to the retry question of an upload that ended in block 3: no box opens any more,
# only the new cycle is on offer, the bar is empty, block 3 was never taken whole and the
# file is closed.
display_expect_wound_up_after_block_2() {
  drv wait-enabled 1027 1 \; expect-enabled 1026 0 \; expect-text 1028 "" \; expect-text 1029 "" \
      \; expect-no-box 3000 || return 1
  [ "$(display_progress)" = 0 ] || { echo "  the bar is not empty after the failure" >&2; return 1; }
  display_expect_count "block 2 4096" 1 && display_expect_count "block 3 4096" 0 || return 1
  drv delete-file "$DISPLAY_TFT" 1 || return 1
  shot after
  stop_loader
}

# A duplex upload (after a reconnect) whose instrument stops taking data after block 2 and
# whose line then carries noise every 20 ms: the write of block 3 stalls until the port's
# limit (4596 ms), and meanwhile a reply is always on its way. Each noise byte that comes while
# the block is still being written is dropped after the upload's short wait for the write's
# end, so the window's thread is almost always inside such a wait. Returns once the reconnect
# question is answered: the upload runs.
display_noisy_stalling_duplex_upload() {
  local size=40960
  display_stall_after_two_blocks "$size"
  display_attach 8 && display_make_tft "$size" && display_offer && attach_instruments || return 1
  drv click 1026 \; expect-box "$DISPLAY_NO_LINK" 15000 || return 1
  display_attach 8 "stall-after=$DISPLAY_STALL_TAKEN,stall-noise-ms=20" && drv answer-box $DISPLAY_IDYES
}

# The instrument stops taking data after block 2 (its line stopped, as a device that hangs):
# the write of block 3 runs into the port's write limit (4596 ms for 4096 bytes) and ends as a
# transfer error; the window answers meanwhile, the upload takes its failure path, and the
# panel is left with the new cycle.
scenario_display_stalled_write_ends_the_upload() {
  local size=40960
  # The instrument is played anew once it has been read, so that the count starts with the
  # upload.
  display_stall_after_two_blocks "$size"
  display_attach 5 && display_make_tft "$size" && display_offer || return 1
  display_attach 5 "stall-after=$DISPLAY_STALL_TAKEN" && drv click 1026 && display_wait_for_the_stall || return 1
  # The write of block 3 is under way: the window still answers at once.
  local took
  took=$(drv mark \; expect-text 1029 "$DISPLAY_WRITING" \; expect-enabled 1026 0 \; since-mark) || return 1
  echo "  the window answered in $took ms while the write stalled"
  [ "$took" -lt 1000 ] || { echo "  the window took $took ms to answer" >&2; return 1; }
  drv expect-box "$DISPLAY_WRITE_ERROR" 10000 \; box-centered || return 1
  shot write-error
  drv answer-box $DISPLAY_IDOK \; expect-box "$DISPLAY_FAILED" 2000 \; answer-box $DISPLAY_IDNO || return 1
  display_expect_wound_up_after_block_2
}

# The write fails while a reply is on its way: the wait for the write's end under way when
# the write fails at the port's limit takes the noise as the block's answer, a wrong one, and
# the upload fails while the failed write's report is still on its way. The upload ends once:
# the transfer error box (when that report came in time) and one retry question; after No,
# nothing more opens and only the new cycle is offered.
scenario_display_write_failing_while_a_reply_comes_ends_once() {
  display_noisy_stalling_duplex_upload && display_wait_for_the_stall || return 1
  local text
  text=$(drv box-text 15000) || return 1
  shot first-box
  if [ "$text" = "$DISPLAY_WRITE_ERROR" ]; then
    drv answer-box $DISPLAY_IDOK && text=$(drv box-text) || return 1
  fi
  [ "$text" = "${DISPLAY_FAILED//$'\n'/\\n}" ] || { echo "  unexpected box: $text" >&2; return 1; }
  drv answer-box $DISPLAY_IDNO && display_expect_wound_up_after_block_2
}

# Closed (Yes to the question) while the write stalls and a reply is on its way: the upload is
# abandoned before the link closes, so what closing the link still delivers finds nothing in
# flight. No box opens on the way out and the program ends by itself with 0. The question is
# opened before the stall (the upload goes on beneath it), so that Yes comes well within the
# port's limit for the stalled write.
scenario_display_close_while_a_reply_comes_ends_at_once() {
  display_noisy_stalling_duplex_upload || return 1
  drv close \; expect-box "$DISPLAY_CLOSE_QUESTION" 5000 || return 1
  display_wait_for_the_stall && drv answer-box $DISPLAY_IDYES || return 1
  # Its close takes 2.5 s at the most (1500 ms for the link's threads, 2 x 500 ms for requests
  # still open); a box left on the way out would hold it for ever.
  local tries rc=0
  for tries in $(seq 150); do
    kill -0 "$LOADER_PID" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$LOADER_PID" 2>/dev/null; then
    echo "  the program is still there 15 s after the close (a box left on the way out?)" >&2
    shot still-there
    return 1
  fi
  wait "$LOADER_PID" || rc=$?
  LOADER_PID=
  [ "$rc" = 0 ] || { echo "  loader exit code $rc" >&2; return 1; }
}

# The pauses of a whole upload, read from the simulator's event times: for each pair of an
# event and the event after it, the least gap over the upload, against the least that the
# loader's pauses make (the wait for the reply after a handshake command, 500 ms, and the
# pause before the next command). Every reply comes in pieces 3 ms apart and the display
# line takes no time, so the gaps are the loader's own, give or take when the simulator read
# each: it stamps bytes as it reads them, and on a loaded machine it read a command a few ms
# late (the pause from whmi-wri to the first block, 500 + 30 ms, was once measured as 527), so
# a gap may fall short of its least by 10 ms and no more; a pause of 2 s and more by 100 ms: a
# test run's simulator read the mode question 89 ms late (the gap before it was as much too
# long), and such a pause left out is seconds short. (The identification that opens
# the upload's link reads what has come 100 ms after its question, as a real instrument's
# reply of one USB packet has; pieces 10 ms apart could still be on their way on a loaded
# machine.)
display_least_gaps() {  # prints "event|next event|least gap in ms" per pair
  LC_ALL=C awk '{ t = $1; $1 = ""; sub(/^ /, ""); k = $0
         if (k ~ /^block /) k = "block"; else if (k ~ /^display whmi-wri /) k = "display whmi-wri"
         if (k == "instrument *IDLCD") { last = ""; delete least; delete order; n = 0; next }
         if (last != "") { pair = last "|" k; gap = (t - lastT) * 1000
           if (!(pair in least)) { order[n++] = pair; least[pair] = gap } else if (gap < least[pair]) least[pair] = gap }
         last = k; lastT = t }
       END { for (i = 0; i < n; i++) printf "%s|%d\n", order[i], least[order[i]] }' "$DISPLAY_EVENTS"
}

scenario_display_pauses_of_a_whole_upload() {
  display_attach 7 "pieces-ms=3,pace=0" && display_make_tft 20480 && display_offer || return 1
  drv click 1026 && display_expect_success && display_expect_received || return 1
  # event | next event | least gap the loader's pauses make (ms)
  local required=(
    "instrument ;SYST:MODE 6|instrument ;SYST:MODE?|2500"
    "instrument ;SYST:MODE?|instrument ;SET:FWLCDON|2500"
    "instrument ;SET:FWLCDON|display connect|2500"
    "display connect|display whmi-wri|3000"
    "display whmi-wri|block|530"
    "block|block|30"
    "block|display rest|2030"
  )
  local measured row pair least want slack_ms failed=0
  measured=$(display_least_gaps)
  printf '  %-26s %-26s %9s %9s %6s\n' event "next event" "least ms" needed "less" >&2
  for row in "${required[@]}"; do
    pair=${row%|*} want=${row##*|} slack_ms=10
    [ "$want" -ge 2000 ] && slack_ms=100
    least=$(grep -F "$pair|" <<<"$measured" | head -1 | awk -F'|' '{print $3}')
    printf '  %-26s %-26s %9s %9s %6s\n' "${pair%%|*}" "${pair#*|}" "${least:-none}" "$want" "$slack_ms" >&2
    { [ -n "$least" ] && [ $((least + slack_ms)) -ge "$want" ]; } || failed=1
  done
  [ "$(wc -l <<<"$measured")" = "${#required[@]}" ] || { echo "  other event pairs: $measured" >&2; failed=1; }
  [ "$failed" = 0 ] || { echo "  a pause of the upload is too short" >&2; return 1; }
  stop_loader
}
# The same acknowledgement faults on the first attempt, which runs in exchange mode: its
# writes at the line's rate, the controller's work on a block (60 ms) above the upload's 30 ms
# pause. An exchange takes the first bytes after its write as the answer and cannot tell an
# early acknowledgement from the block's own, so an upload may end with a message (and the
# reconnect it offers runs duplex, where the write-ended gate applies); what it must never do
# is show the success box over a file the controller did not get byte for byte.
scenario_display_acknowledgement_faults_on_the_first_attempt() {
  local row knobs event outcome text
  # knobs | the controller's event | how the upload must end (whole: success, byte for byte;
  # either: that, or a message). A repeat within the 30 ms pause is cleared with the port's
  # input before the next block; one 200 ms late is taken for the last block's answer, and the
  # reset's 2 s pause lets the controller finish that block.
  for row in "early-ack=2|early ack 2|either" "repeat-ack=1,repeat-gap-ms=5|repeat ack 1|whole" \
      "repeat-ack=2,repeat-gap-ms=200|repeat ack 2|whole"; do
    IFS='|' read -r knobs event outcome <<<"$row"
    echo "  $knobs"
    display_attach 8 && display_make_tft 12288 || return 1
    FWL_PTY_WRITE_BYTE_US=87 display_offer || return 1
    display_attach 8 "pace=1,work-ms=60,$knobs" && drv click 1026 || return 1
    text=$(drv box-text 60000) || return 1
    echo "  ended with: $text"
    display_expect_count "$event" 1 || return 1
    if [ "$text" = "${DISPLAY_DONE//$'\n'/\\n}" ]; then
      display_expect_received || { echo "  the success box over a wrong file ($knobs)" >&2; return 1; }
    elif [ "$outcome" = whole ]; then
      echo "  $knobs ended without the success box" >&2; return 1
    fi
    shot "${knobs%%,*}"
    if [ "$text" = "${DISPLAY_FAILED//$'\n'/\\n}" ]; then drv answer-box $DISPLAY_IDNO; else drv answer-box $DISPLAY_IDOK; fi || return 1
    drv wait-enabled 1027 1 && stop_loader || return 1
  done
}

