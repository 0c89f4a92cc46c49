#include "panel/panel_rules.h"

#include "panel/control_ids.h"
#include "panel/instructions.h"

ButtonChange GoButtonAfterChoice(int chosenFileState, int otherFileState) {
  if (chosenFileState == 1) return ButtonChange::Enable;
  if (otherFileState == 1) return ButtonChange::Leave;
  return ButtonChange::Disable;
}

UpdateOffer PlanGoToUpdate(bool masterMode, int cuFileState, int lcdFileState) {
  if (cuFileState == 1) {
    return UpdateOffer{true, masterMode && lcdFileState == 1, IDC_UPDATE_CU, INSTR_UPDATE_CU, IDC_UPDATE_CU};
  }
  if (lcdFileState == 1) {
    return UpdateOffer{false, true, IDC_UPDATE_LCD, INSTR_UPDATE_LCD, IDC_UPDATE_LCD};
  }
  return UpdateOffer{false, false, 0, nullptr, IDC_GO_TO_UPDATE};
}

NextOffer PlanNextUpdate(bool afterDisplayUpdate, bool masterMode, int cuFileState, int lcdFileState) {
  if (afterDisplayUpdate) {
    if (masterMode && cuFileState == 1) return NextOffer{cuFileState, -1, IDC_UPDATE_CU, INSTR_UPDATE_CU};
    return NextOffer{cuFileState, -1, 0, ""};
  }
  if (lcdFileState == 1) return NextOffer{-1, lcdFileState, IDC_UPDATE_LCD, INSTR_UPDATE_LCD};
  return NextOffer{-1, lcdFileState, 0, ""};
}

bool PressOnlyShowsInstructions(bool masterMode, int pressedId, int lastCommandId, int otherFileState) {
  return masterMode && lastCommandId != pressedId && otherFileState == 1;
}

const char* ModelMismatchQuestion(int deviceModelCode, int fileModelCode) {
  if (deviceModelCode == fileModelCode) return nullptr;
  if (deviceModelCode == 0) return "Тип прибора не был ранее определён.\n\nПродолжить?";
  return "Вы пытаетесь загрузить прошивку от прибора другой модели!\n\nПродолжить?";
}
