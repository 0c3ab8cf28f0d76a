#pragma once
// The status reports a unit worker makes about its own row. They are called
// on the worker's thread, in order, and must be cheap: a worker never waits
// for the screen.
#include "engine/UpdateKind.h"

#include <cstdint>

class StatusPanel {
 public:
  virtual ~StatusPanel() = default;
  // Kind text := ".", size text := "/", bar position := 0: made by the launch
  // for every row it serves, so nothing an earlier batch left stands beside
  // this batch's reports.
  virtual void ResetRow(std::uint8_t slot) = 0;
  // Kind text := the kind's "Updating ...." text.
  virtual void ShowUpdateKind(std::uint8_t slot, UpdateKind kind) = 0;
  // Bar range := 0..100, position unchanged.
  virtual void BeginProgress(std::uint8_t slot) = 0;
  // Size text := " <bytesSent> of <totalBytes> Bytes", then bar position := percent.
  virtual void ShowProgress(std::uint8_t slot, std::uint32_t percent, std::uint32_t bytesSent,
                            std::uint32_t totalBytes) = 0;
  // Size text, then kind text := "wait..".
  virtual void ShowWaiting(std::uint8_t slot) = 0;
  // Size text, then kind text := "Complete", for the worker's own row only: a
  // row that failed or is still being written never reads "Complete".
  virtual void ShowComplete(std::uint8_t slot) = 0;
  // Kind text := the failure's text; the size text and the bar keep the last
  // progress so the operator sees how far the unit got.
  virtual void ShowFailure(std::uint8_t slot, const char* text) = 0;
};
