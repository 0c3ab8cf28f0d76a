/*
 * Computes SHA-256 through Windows CNG. One ok flag carries a failure along: Update stops once it
 * is false, Finish then returns false, and Restart makes a fresh hash on the same provider.
 */
#include "platform/Sha256.h"

#include <windows.h>
// windows.h first: the CNG header needs its types.
#include <bcrypt.h>

namespace platform {

struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // Declared after both handles, because its initializer fills them in and handles initialized
  // later would be set back to null.
  bool ok = BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
            BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
  ~State() {
    if (hash != nullptr) ::BCryptDestroyHash(hash);
    if (algorithm != nullptr) ::BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}

Sha256::~Sha256() = default;

void Sha256::Update(const std::uint8_t* bytes, std::size_t size) {
  // BCryptHashData takes at most 4 GiB - 1 at once.
  constexpr std::size_t MOST = 1u << 30;
  while (state_->ok && size > 0) {
    const std::size_t part = size < MOST ? size : MOST;
    state_->ok = BCRYPT_SUCCESS(::BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes), static_cast<ULONG>(part), 0));
    bytes += part;
    size -= part;
  }
}

bool Sha256::Finish(std::uint8_t (&digest)[DIGEST_SIZE]) {
  const bool ok = state_->ok && BCRYPT_SUCCESS(::BCryptFinishHash(state_->hash, digest, DIGEST_SIZE, 0));
  // A finished hash takes no more bytes, so later Update calls do nothing and a second Finish
  // returns false until Restart.
  state_->ok = false;
  return ok;
}

void Sha256::Restart() {
  if (state_->hash != nullptr) ::BCryptDestroyHash(state_->hash);
  state_->hash = nullptr;
  state_->ok = state_->algorithm != nullptr &&
               BCRYPT_SUCCESS(::BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0));
}

}  // namespace platform
