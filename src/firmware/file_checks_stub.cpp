// File checks before the name rules exist: no file is ever judged ready.
#include "app/workflow_state.h"
#include "firmware/file_checks.h"

void ParseCuFileName(const char*) {}
void ParseLcdFileName(const char*) {}

int CheckCuFile() {
  g_workflow.CuFileState = -1;
  return g_workflow.CuFileState;
}

int CheckLcdFile() {
  g_workflow.LcdFileState = -1;
  return g_workflow.LcdFileState;
}
