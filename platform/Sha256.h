#pragma once
// SHA-256 over bytes given in parts, from the system's own cryptography:
// OpenSSL on Linux, CNG (bcrypt) on Windows.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  static constexpr std::size_t DIGEST_SIZE = 32;

  void Update(const std::uint8_t* bytes, std::size_t size);
  // The digest of everything given since the start into `digest`; false when
  // the system could not compute it. Ends the hash until Restart.
  bool Finish(std::uint8_t (&digest)[DIGEST_SIZE]);
  // Starts a new hash in the same state, so one hash serves many files.
  void Restart();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
