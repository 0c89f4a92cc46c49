#include "panel/progress.h"

namespace {
const char* PhaseCaption(int phase) {
  switch (phase) {
    case PHASE_ERASE_CU: return "Стирание прошивки CU";
    case PHASE_WRITE_CU: return "Запись прошивки CU";
    case PHASE_WRITE_LCD: return "Запись прошивки LCD";
    default: return nullptr;
  }
}
}  // namespace

ProgressStep DecideProgress(int lastPhase, int phase, int percent) {
  if (percent >= 100) {
    return ProgressStep{percent, true, "", phase == PHASE_WRITE_CU, 0};
  }
  if (phase == lastPhase) {
    return ProgressStep{percent, false, nullptr, false, lastPhase};
  }
  return ProgressStep{percent, false, PhaseCaption(phase), false, phase};
}
