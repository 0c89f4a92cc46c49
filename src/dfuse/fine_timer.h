#pragma once
// While a FineTimer lives, the process's timed waits end within about a millisecond of
// their time. Windows otherwise rounds them up to its 15.6 ms tick, which would nearly
// double a write pass whose device asks for 8 ms after every block. A worker holds one for
// its whole run.
class FineTimer {
 public:
  FineTimer();
  ~FineTimer();
  FineTimer(const FineTimer&) = delete;
  FineTimer& operator=(const FineTimer&) = delete;

 private:
  bool raised_ = false;
};
