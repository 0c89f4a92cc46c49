#pragma once
// What the program's taskbar button shows of an update, and when it asks for the technician,
// decided apart from the shell.

// What a box stands for in the update, as the button tells it.
enum class BoxMeaning {
  Plain,     // no part of an update's course: a file's check, a listing, a question before it
  Question,  // a question in the middle of an update: closing, retrying, reconnecting
  Failure,   // the report of an update that failed
  Success,   // the report of an update that ended well
};

// The button's progress states; the values are the shell's own (TBPF_NOPROGRESS, TBPF_NORMAL,
// TBPF_ERROR, TBPF_PAUSED).
enum class ButtonState { None = 0, Normal = 2, Error = 4, Paused = 8 };

constexpr int kButtonTotal = 100;  // the button's share is given in percent, as the bar's

struct ButtonView {
  ButtonState state;
  int completed;  // of kButtonTotal; 0 where the state shows no share
  bool operator==(const ButtonView& other) const { return state == other.state && completed == other.completed; }
};

// updateUnderWay: a control-unit pass or a display upload runs. share: the window bar's
// position. box: the box standing now, Plain for none.
ButtonView DecideButton(bool updateUnderWay, int share, BoxMeaning box);

// Whether this text of the instruction pane asks for something at the instrument (switch it
// off, switch it on with "S" held, switch it on in normal mode): the button flashes for it.
bool InstructionsNeedTheTechnician(const char* text);
