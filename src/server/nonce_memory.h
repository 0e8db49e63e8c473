#pragma once

#include <cstdint>
#include <mutex>
#include <span>

#include "core/crypto/crypto.h"
#include "protocol/nonce_set.h"

namespace ark {

// The nonce of every frame that logged a session in, for the whole run of the process and across
// starts of the tunnel: a recorded session replayed on a new connection fails at its login.
class LoginNonces {
  public:
    [[nodiscard]] bool contains(std::span<const std::uint8_t, kNonceSize> nonce) const;
    // False when the nonce was here already: the same frame logged in elsewhere first.
    [[nodiscard]] bool insert(std::span<const std::uint8_t, kNonceSize> nonce);

  private:
    mutable std::mutex mutex_;
    NonceSet<> nonces_;
};

[[nodiscard]] LoginNonces& loginNonces();

}  // namespace ark
