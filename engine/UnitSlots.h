#pragma once
// The station serves at most eight units at once: per-slot tables, worker
// records and status rows all have this many entries.
inline constexpr int UNIT_SLOTS = 8;
