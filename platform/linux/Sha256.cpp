/*
 * Computes a SHA-256 digest through OpenSSL from bytes fed in pieces. A failed step clears ok,
 * which later steps check, so Finish reports it.
 */
#include "platform/Sha256.h"

#include <openssl/evp.h>

#include <algorithm>

namespace platform {

struct Sha256::State {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // Needs context, so it must stay declared after it.
  bool ok = context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}

Sha256::~Sha256() = default;

void Sha256::Update(const std::uint8_t* bytes, std::size_t size) {
  state_->ok = state_->ok && EVP_DigestUpdate(state_->context, bytes, size) == 1;
}

// Leaves digest untouched on failure. Either way ok ends false, so another Finish fails until
// Restart.
bool Sha256::Finish(std::uint8_t (&digest)[DIGEST_SIZE]) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const bool ok = state_->ok && EVP_DigestFinal_ex(state_->context, out, &length) == 1 && length == DIGEST_SIZE;
  state_->ok = false;
  if (ok) std::copy(out, out + DIGEST_SIZE, digest);
  return ok;
}

void Sha256::Restart() {
  state_->ok = state_->context != nullptr && EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) == 1;
}

}  // namespace platform
