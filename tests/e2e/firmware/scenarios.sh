# Choosing firmware files for an identified instrument: the checks' boxes, the file fields
# and the button "Перейти к обновлению".

CU_NOT_NEEDED='В обновлении прошивки прибора нет необходимости!'
LCD_NOT_NEEDED='В обновлении прошивки дисплея нет необходимости!'
OTHER_MODEL='Вы пытаетесь загрузить прошивку от прибора другой модели!'
OTHER_DISPLAY='Вы пытаетесь загрузить прошивку от дисплея другой модели!'
IDOK=1

# An ORSEL-7xxx with control-unit version 1.23 and display ordsp43a version V1.2A.
read_7xxx() {
  attach_instruments "COM5:series=7,script=cyr" && start_loader && read_instrument
}

choose() {  # choose <button> <Windows path>
  drv click "$1" \; file-dialog choose "$2"
}

scenario_newer_dfu_is_ready_without_a_box() {
  read_7xxx || return 1
  local file; file=$(firmware_file R7M_v124.dfu)
  choose 1020 "$file" || return 1
  drv expect-no-box 1000 \; expect-text 1019 "$file" \; expect-text 1017 "1.24" \; expect-enabled 1021 1 || return 1
  shot ready
  stop_loader
}

scenario_equal_dfu_is_not_needed() {
  read_7xxx || return 1
  local file; file=$(firmware_file R7M_v123.dfu)
  choose 1020 "$file" || return 1
  # The box comes before the path is written; the panel wrote the version already.
  drv expect-box "$CU_NOT_NEEDED" \; box-centered \; expect-text 1019 "" \; expect-text 1017 "1.23" || return 1
  shot box
  drv answer-box $IDOK \; expect-text 1019 "$file" \; expect-enabled 1021 0 || return 1
  stop_loader
}

scenario_refused_dfu_leaves_a_ready_tft_offered() {
  read_7xxx || return 1
  local tft dfu
  tft=$(firmware_file 'ordsp43a_R7M_lcd(V1.3A).tft')
  choose 1023 "$tft" || return 1
  drv expect-no-box 1000 \; expect-text 1022 "$tft" \; expect-text 1018 "ordsp43a_R7M_lcd(V1" \
      \; expect-enabled 1021 1 || return 1
  dfu=$(firmware_file R5M_v300.dfu)
  choose 1020 "$dfu" || return 1
  drv expect-box "$OTHER_MODEL" \; box-centered || return 1
  shot box
  drv answer-box $IDOK \; expect-text 1019 "" \; expect-text 1017 "" \; expect-enabled 1021 1 || return 1
  stop_loader
}

scenario_display_file_boxes_come_after_the_fields() {
  read_7xxx || return 1
  local equal other
  equal=$(firmware_file 'ordsp43a_R7M_lcd(V1.2A).tft')
  choose 1023 "$equal" || return 1
  drv expect-box "$LCD_NOT_NEEDED" \; expect-text 1022 "$equal" || return 1
  shot not-needed
  drv answer-box $IDOK \; expect-enabled 1021 0 || return 1
  other=$(firmware_file 'tjc4832_R7M_lcd(V2.0).tft')
  choose 1023 "$other" || return 1
  drv expect-box "$OTHER_DISPLAY" \; expect-text 1022 "" \; expect-text 1018 "" || return 1
  shot other-display
  drv answer-box $IDOK \; expect-enabled 1021 0 || return 1
  stop_loader
}

scenario_master_mode_allows_a_foreign_file_after_its_warning() {
  attach_instruments "COM5:series=7" && start_loader "-$TEST_ACCESS_WORD" && read_instrument || return 1
  local file; file=$(firmware_file R8M_v100.dfu)
  choose 1020 "$file" || return 1
  drv expect-box "$OTHER_MODEL" \; answer-box $IDOK \; expect-text 1019 "$file" \; expect-enabled 1021 1 || return 1
  stop_loader
}

scenario_new_cycle_keeps_files_and_judges_them_again() {
  read_7xxx || return 1
  local file; file=$(firmware_file R7M_v124.dfu)
  choose 1020 "$file" || return 1
  drv expect-no-box 500 \; click 1021 \; wait-enabled 1024 1 \; wait-enabled 1027 1 \; click 1027 \; wait-text 1028 "$INSTR_CONNECT" 5000 \
      \; expect-text 1019 "$file" \; expect-text 1017 "1.24" \; expect-enabled 1021 0 \; expect-enabled 1024 0 \
      \; expect-text 1012 "" || return 1
  shot new-cycle
  # The same instrument again: the kept file is judged ready at once.
  drv click 1011 \; wait-text 1028 "$INSTR_CHOOSE_FILES" 20000 \; expect-no-box 500 \; expect-enabled 1021 1 || return 1
  # Another series on the same port: the kept file now belongs to another model.
  drv click 1021 \; wait-enabled 1027 1 \; click 1027 \; wait-text 1028 "$INSTR_CONNECT" 5000 || return 1
  attach_instruments "COM5:series=5" || return 1
  drv click 1011 \; expect-box "$OTHER_MODEL" 20000 || return 1
  shot other-instrument
  drv answer-box $IDOK \; wait-text 1028 "$INSTR_CHOOSE_FILES" 5000 \; expect-text 1019 "" \; expect-enabled 1021 0 || return 1
  stop_loader
}
