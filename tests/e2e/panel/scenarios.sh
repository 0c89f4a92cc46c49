# The panel when the instrument is read a second time in a cycle and that read finds no
# instrument (the retry declined) or an instrument without model text: the file choice
# closes, and the verdicts on the chosen files, made against the earlier instrument, go.
# And where a box stands that comes while the window is minimised (with the display
# upload's helpers of tests/e2e/display/scenarios.sh).

PANEL_BOX_NO_LINK=$'Отсутствует связь с прибором!\n\nПопытаться соединиться ещё раз?'
PANEL_IDNO=7

# An ORSEL-7xxx read, with a ready .dfu and a ready .tft chosen for it.
panel_read_with_ready_files() {
  attach_instruments "COM5:series=7" && start_loader && read_instrument || return 1
  local dfu tft
  dfu=$(firmware_file R7M_v124.dfu) && tft=$(firmware_file 'ordsp43a_R7M_lcd(V1.3A).tft') || return 1
  drv click 1020 \; file-dialog choose "$dfu" \; expect-no-box 500 \; click 1023 \; file-dialog choose "$tft" \
      \; expect-no-box 500 \; expect-enabled 1020 1 \; expect-enabled 1023 1 \; expect-enabled 1021 1
}

panel_expect_file_choice_closed() {
  drv expect-enabled 1011 1 \; expect-enabled 1020 0 \; expect-enabled 1023 0 \; expect-enabled 1021 0 \
      \; expect-enabled 1024 0 \; expect-enabled 1026 0
}

scenario_panel_second_read_declined_closes_the_file_choice() {
  panel_read_with_ready_files || return 1
  attach_instruments || return 1  # the instrument has gone: no serial port at all
  drv click 1011 \; expect-box "$PANEL_BOX_NO_LINK" 20000 \; expect-text 1012 "" \; expect-text 1014 "" \
      \; expect-text 1015 "" \; expect-text 1016 "" || return 1
  drv answer-box $PANEL_IDNO \; expect-no-box 500 || return 1
  panel_expect_file_choice_closed || return 1
  shot closed
  # The instrument back: the kept files are judged against it again and the choice opens.
  attach_instruments "COM5:series=7" || return 1
  drv click 1011 \; wait-text 1012 "ORSEL-7100" 20000 \; wait-enabled 1021 1 5000 \; expect-enabled 1020 1 \
      \; expect-enabled 1023 1 \; expect-no-box 500 || return 1
  stop_loader
}

# Plays an instrument on a COM port from tests/e2e/panel/scripted_instrument.sh with the given
# replies, in place of the simulator (and stopped like it). A descriptor of our own keeps the
# port's far end open between the loader's opens.
panel_attach_scripted() {  # panel_attach_scripted COMn idn-reply idlcd-reply
  stop_instrument_sim
  wine_serial_ports "$1" || return 1
  local link="$WINEPREFIX/dosdevices/${1,,}" tries
  rm -f "$link"
  SCRIPTED_IDN=$2 SCRIPTED_IDLCD=$3 socat "pty,raw,echo=0,link=$link" \
    "EXEC:bash $PWD/tests/e2e/panel/scripted_instrument.sh" 2>/dev/null &
  FWL_SIM_PID=$!
  for tries in $(seq 50); do
    [ -e "$link" ] && break
    sleep 0.05
  done
  exec 9<>"$link"
}

scenario_panel_second_read_without_a_model_closes_the_file_choice() {
  panel_read_with_ready_files || return 1
  # An ORSEL-5xxx reply that begins with its comma: no model text; the product word stands
  # in the serial number field.
  panel_attach_scripted COM5 ',V2.05,SN500001/ORSEL-5' 'ordsp43a_R5M_lcd(V1.2A)' || return 1
  drv click 1011 \; wait-text 1014 "500001/ORSEL-5" 20000 \; expect-text 1012 "" \; expect-text 1015 "2.05" \
      \; expect-text 1016 "ordsp43a_R5M_lcd(V1.2A)" \; expect-no-box 500 || return 1
  panel_expect_file_choice_closed || return 1
  shot closed
  stop_loader
}

# The technician minimises the window during a long display upload: the success box comes
# while it is minimised, whose rectangle lies far off screen (Wine gives -32000, -32000 as
# Windows does), and stands wholly on the screen all the same; restored, the window has the
# box centred over it.
scenario_panel_box_that_comes_while_minimised_stands_on_the_screen() {
  # About 4 s of upload at the line's real rate: time to minimise while it runs.
  display_attach 5 pace=1 && display_make_tft 49152 && display_offer || return 1
  local restored minimised box screen
  restored=$(drv window-rect) || return 1
  drv click 1026 \; wait-text 1029 "$DISPLAY_WRITING" 30000 \; minimize \; expect-no-box 0 || return 1
  minimised=$(drv window-rect) || return 1
  echo "  MainWindow's rectangle: $restored, minimised: $minimised"
  drv expect-box "$DISPLAY_DONE" 60000 || return 1
  box=$(drv box-rect) && screen=$(drv screen-rect) || return 1
  shot minimised
  echo "  the box: $box, the screen: $screen"
  local left top right bottom s_left s_top s_right s_bottom
  read -r left top right bottom <<<"$box"
  read -r s_left s_top s_right s_bottom <<<"$screen"
  [ "$left" -ge "$s_left" ] && [ "$top" -ge "$s_top" ] && [ "$right" -le "$s_right" ] && [ "$bottom" -le "$s_bottom" ] ||
    { echo "  the box ($box) is not wholly on the screen ($screen)" >&2; return 1; }
  drv restore \; box-centered || return 1
  shot restored
  drv answer-box $DISPLAY_IDOK \; wait-enabled 1027 1 || return 1
  display_expect_received || return 1
  stop_loader
}

# One copy at a time: started again (here with /l) while the first copy is minimised in the
# middle of a display upload, the program brings the running copy's window back and ends at
# once with exit code 0; the first copy's upload goes on and arrives byte for byte.
scenario_panel_second_start_brings_the_running_copy_back() {
  display_attach 5 pace=1 && display_make_tft 49152 && display_offer || return 1
  drv click 1026 \; wait-text 1029 "$DISPLAY_WRITING" 30000 \; minimize || return 1
  local rc=0 started=$SECONDS
  WINE64=$WINE64 timeout 60 "$WINE_START" "$LOADER_EXE" /l >/dev/null 2>&1 || rc=$?
  echo "  the second start ended with exit code $rc after $((SECONDS - started)) s"
  [ "$rc" = 0 ] || { echo "  the second start did not end with 0" >&2; return 1; }
  drv wait-restored 5000 || return 1
  shot brought-back
  display_expect_success && display_expect_received || return 1
  stop_loader
}
