#include "panel/taskbar_rules.h"

#include <cstring>
#include <initializer_list>

#include "panel/instructions.h"

namespace {
// The bar's report may run past 100 % at a phase's end; the shell refuses a share above its
// total.
int Bounded(int share) { return share < 0 ? 0 : (share > kButtonTotal ? kButtonTotal : share); }
}  // namespace

ButtonView DecideButton(bool updateUnderWay, int share, BoxMeaning box) {
  switch (box) {
    // Full and red: seen from across the room, whatever share the update had reached.
    case BoxMeaning::Failure: return ButtonView{ButtonState::Error, kButtonTotal};
    case BoxMeaning::Success: return ButtonView{ButtonState::Normal, kButtonTotal};
    // The update waits for an answer (or, after a failed upload, for the choice to retry). The
    // share stays the bar's, empty as it may be: the flash that comes with the box is what
    // calls the technician.
    case BoxMeaning::Question: return ButtonView{ButtonState::Paused, Bounded(share)};
    case BoxMeaning::Plain: break;
  }
  if (updateUnderWay) return ButtonView{ButtonState::Normal, Bounded(share)};
  return ButtonView{ButtonState::None, 0};
}

bool InstructionsNeedTheTechnician(const char* text) {
  if (text == nullptr) return false;
  for (const char* atTheInstrument : {INSTR_CONNECT, INSTR_UPDATE_CU, INSTR_UPDATE_LCD}) {
    if (std::strcmp(text, atTheInstrument) == 0) return true;
  }
  return false;
}
