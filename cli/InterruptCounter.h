#pragma once
// Counts the operator's interrupts (Ctrl-C) and makes each one readable on a
// descriptor, so a loop waiting for units or for a batch wakes at once.
// Raise is async-signal-safe: the signal handler calls it.
#include <atomic>

class InterruptCounter {
 public:
  InterruptCounter();
  ~InterruptCounter();
  InterruptCounter(const InterruptCounter&) = delete;
  InterruptCounter& operator=(const InterruptCounter&) = delete;

  void Raise();
  int Count() const { return count_.load(); }
  int Fd() const { return fds_[0]; }
  // Empties the descriptor; the count stays.
  void Drain();

 private:
  std::atomic<int> count_{0};
  int fds_[2] = {-1, -1};
};
