# The program's shell: start-up in both modes, the pinned size, the model list, the file
# dialog and the exit.

BUTTONS_AFTER_1019=(1020 1023 1021 1024 1026 1027)

scenario_normal_start() {
  start_loader || return 1
  drv expect-title "FirmwareLoader 1.03" \; wait-text 1028 "$INSTR_CONNECT" 5000 \
      \; expect-enabled 1011 1 \; expect-visible 1012 1 \; expect-visible 1013 0 \; expect-visible 1031 0 || return 1
  local id
  for id in "${BUTTONS_AFTER_1019[@]}"; do drv expect-enabled "$id" 0 || return 1; done
  shot panel
  stop_loader
}

scenario_master_mode_start() {
  start_loader "-tEsTmAsTeRwOrD16" || return 1
  drv wait-text 1028 "$INSTR_CONNECT" 5000 \; expect-visible 1012 0 \; expect-visible 1013 1 \
      \; expect-list 1013 "" "ORSEL-5xxx" "ORSEL-7xxx" "ORSEL-8xxx" \; expect-selected 1013 0 \
      \; expect-visible 1031 1 \; expect-text 1031 " Master mode " || return 1
  shot panel
  local green
  green=$(count_colour_in_control 1031 '#007F00' "$SHOTS/$CURRENT_SCENARIO-panel.png") || return 1
  [ "$green" -gt 20 ] || { echo "  the master-mode label shows no dark green ($green pixels)" >&2; return 1; }
  stop_loader
}

scenario_wrong_switches_leave_normal_mode() {
  # The word without a sign, with a trailing character, and /l2 switch nothing on.
  start_loader "$TEST_ACCESS_WORD" "/${TEST_ACCESS_WORD}x" /l2 || return 1
  drv wait-text 1028 "$INSTR_CONNECT" 5000 \; expect-visible 1013 0 \; expect-visible 1031 0 || return 1
  stop_loader
}

scenario_size_stays_pinned() {
  start_loader || return 1
  local before after client panel
  before=$(drv window-rect) || return 1
  client=$(drv client-size) && panel=$(drv panel-size) || return 1
  [ "$client" = "$panel" ] || { echo "  client area $client differs from the panel $panel" >&2; return 1; }
  drv resize 300 200 || return 1
  after=$(drv window-rect) || return 1
  [ "$before" = "$after" ] || { echo "  resized: $before -> $after" >&2; return 1; }
  drv maximize || return 1
  after=$(drv window-rect) || return 1
  read -r l1 t1 r1 b1 <<<"$before"; read -r l2 t2 r2 b2 <<<"$after"
  [ $((r1 - l1)) = $((r2 - l2)) ] && [ $((b1 - t1)) = $((b2 - t2)) ] \
    || { echo "  maximised: $before -> $after" >&2; return 1; }
  shot after-maximise
  stop_loader
}

scenario_master_model_choice_opens_file_choice() {
  start_loader "-$TEST_ACCESS_WORD" || return 1
  drv wait-text 1028 "$INSTR_CONNECT" 5000 \; select 1013 1 \; wait-text 1028 "$INSTR_CHOOSE_FILES" 5000 \
      \; expect-enabled 1020 1 \; expect-enabled 1023 1 \; expect-enabled 1021 0 \; expect-selected 1013 1 || return 1
  shot files-open
  stop_loader
}

scenario_cancelled_file_dialog_changes_nothing() {
  start_loader "-$TEST_ACCESS_WORD" || return 1
  drv wait-text 1028 "$INSTR_CONNECT" 5000 \; select 1013 2 \; wait-text 1028 "$INSTR_CHOOSE_FILES" 5000 \
      \; click 1020 \; expect-file-dialog-title "Выбрать файл прошивки прибора" || return 1
  shot file-dialog
  drv file-dialog cancel \; expect-no-box 500 \; expect-text 1019 "" \; expect-text 1017 "" \
      \; expect-enabled 1021 0 \; expect-enabled 1020 1 \; expect-text 1028 "$INSTR_CHOOSE_FILES" || return 1
  stop_loader
}
