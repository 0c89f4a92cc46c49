#pragma once
// An update is under way from the start of a control-unit pass or a display upload to its
// end, whatever the end: the rule for the close question, the shutdown query and the PC's
// sleep.
#include "dfu/dfu_upgrade.h"
#include "display/display_upload.h"

inline bool UpdateUnderWay() { return DfuPassUnderWay() || DisplayUploadUnderWay(); }
