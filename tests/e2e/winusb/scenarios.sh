# The control-unit update through the STDFU.dll that ships: the success and write-error
# scenarios of tests/e2e/dfu/scenarios.sh with E2E_STDFU=real (the real STDFU.dll and the
# test winusb.dll of this folder beside the program), then what the test winusb.dll saw of
# the program's calls.

source tests/e2e/winusb/call_log_checks.sh

_through_real_stdfu() {  # _through_real_stdfu <scenario function>
  local log=$E2E_STATE/$CURRENT_SCENARIO-winusb-calls.log
  rm -f "$log"
  export E2E_STDFU=real FWL_WINUSB_LOG="Z:${log//\//\\}"
  "$1" && winusb_calls_clean "$log"
}

scenario_dfu_update_writes_the_image_real_stdfu() {
  _through_real_stdfu scenario_dfu_update_writes_the_image
}

scenario_dfu_write_error_then_a_second_update_real_stdfu() {
  _through_real_stdfu scenario_dfu_write_error_then_a_second_update
}
