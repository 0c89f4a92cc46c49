// The serial link before port discovery exists: no port is ever found, nothing is open.
#include "app/panel_helpers.h"
#include "link/identification.h"
#include "link/link.h"

void SetLinkNotifyWindow(HWND) {}

HANDLE OpenLink(bool) { return nullptr; }

bool LinkIsOpen() { return false; }

void CloseLink() {}

int AskReconnect(HWND, bool) {
  const int answer = CenteredMessageBox("Отсутствует связь с прибором!\n\nПопытаться соединиться ещё раз?",
                                        MB_YESNO | MB_ICONWARNING);
  return answer == IDYES ? RECONNECT_FAILED : RECONNECT_DECLINED;
}

void ParseDisplayId() {}
