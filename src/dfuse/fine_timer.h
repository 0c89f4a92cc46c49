#pragma once
// While a FineTimer lives, the process's timed waits end within about a millisecond of
// their time. Windows otherwise rounds them up to its 15.6 ms tick, which would nearly
// double a write pass whose device asks for 8 ms after every block; from Windows 11 that
// holds even while the window is minimised or covered (fine_timer_win.cpp). A worker holds
// one for its whole run.

// True when the resolution was raised and must be restored.
bool RaiseTimerResolution();
void RestoreTimerResolution();

class FineTimer {
 public:
  FineTimer() : raised_(RaiseTimerResolution()) {}
  ~FineTimer() {
    if (raised_) RestoreTimerResolution();
  }
  FineTimer(const FineTimer&) = delete;
  FineTimer& operator=(const FineTimer&) = delete;

 private:
  bool raised_;
};
