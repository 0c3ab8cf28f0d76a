#pragma once
// The units serve-linux-units plays beside Wine for the Windows tests
// (PLENWICK_SERVED_UNITS in tests/CMakeLists.txt): five units, the second in
// reset mode, the third never answering, a stale reset-mode reply already
// waiting in the fourth's IN pipe, the fifth pulled after ten blocks; and
// what a batch of one DB file leaves on each.
#include <string>

namespace testsupport {

struct ServedUnitOutcome {
  bool resetMode;   // told to the operator
  const char* row;  // the row's failure: a FIFO reached under Wine cannot be drained, so none reads Complete
  bool told;        // the failure has a message box too
  bool getsFile;
};

inline constexpr int SERVED_UNITS = 5;
extern const ServedUnitOutcome SERVED_UNIT_OUTCOMES[SERVED_UNITS];

// Chooses the folder source the units are played in (a Z: path); fails the
// test when it is not run by serve-linux-units.
void UseServedUnits();
// The folder where the simulator records what unit `slot` received.
std::string ServedUnitRecords(int slot);
// The unit folders present now: a unit pulled by an earlier batch of the same
// test program stays gone.
int PresentServedUnits();

}  // namespace testsupport
