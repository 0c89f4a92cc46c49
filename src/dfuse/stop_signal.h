#pragma once
// A worker's stop request, and the sleeps it cuts short. The sleeps are as exact as the
// platform's waits allow: a wait that ends before its deadline is taken up again, so a
// sleep never returns early, and none lasts longer than it must, since every millisecond a
// worker oversleeps is lost after every block of a write pass.
#include <chrono>
#include <cstdint>
#include <memory>

class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Any thread; wakes a sleep under way at once.
  void Raise();
  bool Raised() const;

  // Sleeps until `deadline`; false when the signal was raised before or during the sleep.
  bool SleepUntil(std::chrono::steady_clock::time_point deadline);

 private:
  struct Waiter;
  std::unique_ptr<Waiter> waiter_;
};

// The next whole-millisecond wait towards `deadline`: what is left, rounded up, so that
// the wait reaches it; 0 once it is reached.
std::uint32_t WaitSliceMs(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point deadline);
