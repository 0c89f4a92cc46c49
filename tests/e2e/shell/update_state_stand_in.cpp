// The update's state, for the shell's code that follows it: these tests hand the state to
// what they test themselves, so no update is ever under way here.
#include "dfu/dfu_upgrade.h"
#include "display/display_upload.h"

bool DfuPassUnderWay() { return false; }
bool DisplayUploadUnderWay() { return false; }
