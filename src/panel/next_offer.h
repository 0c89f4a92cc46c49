#pragma once
// What the panel offers once an update has ended. Main thread only.

// The finished update's file is no longer ready; the other update is offered when its file
// is (after a display update only in master mode), else the instruction pane is cleared.
void OfferNextUpdate(bool afterDisplayUpdate);
