/*
 * Counts an interrupt before waking the loop, so the woken loop finds it counted.
 */
#include "cli/InterruptCounter.h"

void InterruptCounter::Raise() {
  count_.fetch_add(1);
  wake_.Raise();
}
