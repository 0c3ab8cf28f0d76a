#pragma once
// The record handed to a unit worker: its slot (also its unit index and its
// status row) and the batch it serves.
#include <cstdint>

class UnitBatch;

struct WorkerParam {
  std::uint8_t slot = 0;
  UnitBatch* batch = nullptr;
};
