#pragma once
// The record handed to a unit worker: its slot (also its unit index and its
// status row) and the station whose batch it serves.
#include <cstdint>

class DownloadStation;

struct WorkerParam {
  std::uint8_t slot = 0;
  DownloadStation* station = nullptr;
};
