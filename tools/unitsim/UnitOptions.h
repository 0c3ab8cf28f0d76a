#pragma once
// How one simulated unit behaves: its mode and the faults it imitates.
#include <cstdint>

namespace unitsim {

struct UnitOptions {
  // Answers the reset probe with ':' at byte 58.
  bool resetMode = false;
  // Holds an exclusive lock on its folder for its whole life, so the station's probe open fails.
  bool busy = false;
  // Takes and records commands but never writes a reply.
  bool neverAnswer = false;
  // Has a reply waiting in its IN pipe when plugged, ':' at byte 58 included,
  // like a reply that came after a station stopped waiting for it.
  bool strayReply = false;
  // Unplugs itself once this many data blocks have arrived in total; -1: never.
  std::int64_t unplugAfterBlocks = -1;
  // Stops reading its OUT pipe and answering once this many data blocks have arrived; 0 reads
  // nothing at all; -1: never.
  std::int64_t stallAfterBlocks = -1;
  // Average intake from the OUT pipe in bytes per second; 0: as fast as the station writes.
  std::uint64_t linkRate = 0;
  // Keeps the raw stream and the received files in memory; off keeps the counters only.
  bool record = true;
};

}  // namespace unitsim
