// The update panel's offers: which buttons a step enables and what the pane says.
#include <gtest/gtest.h>

#include <cstring>

#include "panel/control_ids.h"
#include "panel/instructions.h"
#include "panel/panel_rules.h"

namespace {

TEST(PanelRules, GoButtonAfterAFileChoice) {
  struct Case {
    int chosen, other;
    ButtonChange change;
  };
  const Case cases[] = {
      {1, -1, ButtonChange::Enable}, {1, 1, ButtonChange::Enable},   {0, 1, ButtonChange::Leave},
      {-1, 1, ButtonChange::Leave},  {0, 0, ButtonChange::Disable},  {-1, -1, ButtonChange::Disable},
      {-1, 0, ButtonChange::Disable},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GoButtonAfterChoice(c.chosen, c.other), c.change) << c.chosen << " " << c.other;
  }
}

TEST(PanelRules, GoToUpdateOffersControlUnitFirstOutsideMasterMode) {
  struct Case {
    bool master;
    int cu, lcd;
    bool enableCu, enableLcd;
    int focus;
    const char* instructions;
    int last;
  };
  const Case cases[] = {
      {false, 1, 1, true, false, IDC_UPDATE_CU, INSTR_UPDATE_CU, IDC_UPDATE_CU},
      {true, 1, 1, true, true, IDC_UPDATE_CU, INSTR_UPDATE_CU, IDC_UPDATE_CU},
      {false, 1, -1, true, false, IDC_UPDATE_CU, INSTR_UPDATE_CU, IDC_UPDATE_CU},
      {false, 0, 1, false, true, IDC_UPDATE_LCD, INSTR_UPDATE_LCD, IDC_UPDATE_LCD},
      {true, -1, 1, false, true, IDC_UPDATE_LCD, INSTR_UPDATE_LCD, IDC_UPDATE_LCD},
      {false, 0, 0, false, false, 0, nullptr, IDC_GO_TO_UPDATE},
  };
  for (const Case& c : cases) {
    const UpdateOffer offer = PlanGoToUpdate(c.master, c.cu, c.lcd);
    EXPECT_EQ(offer.enableCu, c.enableCu);
    EXPECT_EQ(offer.enableLcd, c.enableLcd);
    EXPECT_EQ(offer.focus, c.focus);
    if (c.instructions == nullptr) {
      EXPECT_EQ(offer.instructions, nullptr);
    } else {
      EXPECT_STREQ(offer.instructions, c.instructions);
    }
    EXPECT_EQ(offer.lastCommandId, c.last);
  }
}

TEST(PanelRules, NextUpdateAfterEachKindOfUpdate) {
  struct Case {
    bool afterDisplay, master;
    int cu, lcd;
    int cuAfter, lcdAfter, button;
    const char* instructions;
  };
  const Case cases[] = {
      {false, false, 1, 1, -1, 1, IDC_UPDATE_LCD, INSTR_UPDATE_LCD},
      {false, false, 1, 0, -1, 0, 0, ""},
      {true, false, 1, 1, 1, -1, 0, ""},
      {true, true, 1, 1, 1, -1, IDC_UPDATE_CU, INSTR_UPDATE_CU},
      {true, true, -1, 1, -1, -1, 0, ""},
  };
  for (const Case& c : cases) {
    const NextOffer offer = PlanNextUpdate(c.afterDisplay, c.master, c.cu, c.lcd);
    EXPECT_EQ(offer.cuFileState, c.cuAfter);
    EXPECT_EQ(offer.lcdFileState, c.lcdAfter);
    EXPECT_EQ(offer.enableButton, c.button);
    EXPECT_STREQ(offer.instructions, c.instructions);
  }
}

TEST(PanelRules, MasterModeFirstPressOnlyShowsInstructions) {
  // Both offered after "Перейти к обновлению" (last 1024): 1026 first shows, then starts.
  EXPECT_TRUE(PressOnlyShowsInstructions(true, IDC_UPDATE_LCD, IDC_UPDATE_CU, 1));
  EXPECT_FALSE(PressOnlyShowsInstructions(true, IDC_UPDATE_LCD, IDC_UPDATE_LCD, 1));
  EXPECT_FALSE(PressOnlyShowsInstructions(true, IDC_UPDATE_CU, IDC_UPDATE_CU, 1));
  // Enter or Escape in between changes the last command: the press shows again.
  EXPECT_TRUE(PressOnlyShowsInstructions(true, IDC_UPDATE_CU, 1 /* IDOK */, 1));
  EXPECT_FALSE(PressOnlyShowsInstructions(true, IDC_UPDATE_CU, IDC_GO_TO_UPDATE, 0));
  EXPECT_FALSE(PressOnlyShowsInstructions(false, IDC_UPDATE_CU, IDC_GO_TO_UPDATE, 1));
}

TEST(PanelRules, ModelMismatchQuestion) {
  EXPECT_EQ(ModelMismatchQuestion(2, 2), nullptr);
  EXPECT_STREQ(ModelMismatchQuestion(0, 2), "Тип прибора не был ранее определён.\n\nПродолжить?");
  EXPECT_STREQ(ModelMismatchQuestion(1, 2), "Вы пытаетесь загрузить прошивку от прибора другой модели!\n\nПродолжить?");
  EXPECT_STREQ(ModelMismatchQuestion(3, 0), "Вы пытаетесь загрузить прошивку от прибора другой модели!\n\nПродолжить?");
}

}  // namespace
