#pragma once
// The transfer time-out: a pipe transfer, or the wait for a pipe to drain,
// during which no byte has moved for this long fails like any other transfer,
// so a stalled unit never holds a worker for long and a slow but steady one is
// never failed. Every unit source and both systems measure it the same way.

namespace platform {

// The time-out a station runs with unless it is set otherwise.
inline constexpr int PIPE_TRANSFER_TIMEOUT_MS = 3000;

// The time-out in force for every transfer that starts from now on.
int TransferTimeoutMs();
void SetTransferTimeoutMs(int ms);

}  // namespace platform
