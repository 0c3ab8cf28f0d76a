#pragma once
// The station's side of one simulated unit, in plain POSIX calls: the OUT
// pipe opened for writing and the IN pipe for reading, both non-blocking,
// every wait a poll() with a time limit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace unitsimtest {

class TestClient {
 public:
  // Opens `devicePath`/PIPE00 and `devicePath`/PIPE01; a failed open leaves a descriptor of -1.
  explicit TestClient(const std::string& devicePath);
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  bool IsOpen() const { return out_ >= 0 && in_ >= 0; }
  int OutFd() const { return out_; }

  // Writes every byte, waiting up to `timeoutMs` for room each time the pipe
  // is full; 0 on success, else the errno of the failure (ETIMEDOUT for a wait
  // that ran out).
  int Write(const std::vector<std::uint8_t>& bytes, int timeoutMs = 2000);
  // Writes in pieces of `piece` bytes, so packets arrive split across reads.
  int WriteInPieces(const std::vector<std::uint8_t>& bytes, std::size_t piece);

  // Waits up to `timeoutMs` for the IN pipe, then reads once into `buffer`:
  // the byte count, 0 at end of file, or -1 (errno ETIMEDOUT after the wait).
  long ReadSome(std::uint8_t* buffer, std::size_t size, int timeoutMs);
  // Reads one 64-byte reply; fewer bytes when it does not arrive within `timeoutMs`.
  std::vector<std::uint8_t> ReadReply(int timeoutMs = 2000);

 private:
  int out_ = -1;
  int in_ = -1;
};

}  // namespace unitsimtest
