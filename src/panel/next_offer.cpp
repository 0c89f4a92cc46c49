// The panel's offer of the next step once an update has ended: shared by the shell, the
// display upload and the DFU front end.
#include "panel/next_offer.h"

#include <windows.h>

#include "panel/panel_helpers.h"
#include "panel/panel_rules.h"
#include "panel/workflow_state.h"

void OfferNextUpdate(bool afterDisplayUpdate) {
  const NextOffer offer = PlanNextUpdate(afterDisplayUpdate, g_shell.MasterMode != 0, g_workflow.CuFileState,
                                         g_workflow.LcdFileState);
  g_workflow.CuFileState = offer.cuFileState;
  g_workflow.LcdFileState = offer.lcdFileState;
  if (offer.enableButton != 0) {
    const HWND button = GetDlgItem(g_shell.UpdatePanel, offer.enableButton);
    EnableWindow(button, TRUE);
    SetFocus(button);
    g_workflow.LastCommandId = offer.enableButton;
  }
  SetInstructions(offer.instructions);
}
