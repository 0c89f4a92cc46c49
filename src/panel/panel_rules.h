#pragma once
// The update panel's decisions about which step to offer, apart from the controls.

enum class ButtonChange { Enable, Leave, Disable };

// "Перейти к обновлению" after a file was chosen: enabled when the chosen file is ready,
// left as it was when the other file is ready, disabled otherwise.
ButtonChange GoButtonAfterChoice(int chosenFileState, int otherFileState);

// What "Перейти к обновлению" offers.
struct UpdateOffer {
  bool enableCu;             // button 1024
  bool enableLcd;            // button 1026
  int focus;                 // control to focus, 0 for none
  const char* instructions;  // nullptr: the pane is left alone
  int lastCommandId;
};
UpdateOffer PlanGoToUpdate(bool masterMode, int cuFileState, int lcdFileState);

// What is offered when an update has ended. The finished update's file is no longer ready.
struct NextOffer {
  int cuFileState;
  int lcdFileState;
  int enableButton;          // 1024, 1026 or 0
  const char* instructions;  // never nullptr: an empty text clears the pane
};
NextOffer PlanNextUpdate(bool afterDisplayUpdate, bool masterMode, int cuFileState, int lcdFileState);

// In master mode, when both updates are on offer, a press on an update button that does
// not follow a press of the same button only shows that update's instructions.
bool PressOnlyShowsInstructions(bool masterMode, int pressedId, int lastCommandId, int otherFileState);

// The question asked before writing a control-unit file meant for another model, or
// nullptr when the models agree.
const char* ModelMismatchQuestion(int deviceModelCode, int fileModelCode);
