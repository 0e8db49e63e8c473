#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_set>

#include "core/crypto/crypto.h"

namespace ark {

using Nonce = std::array<std::uint8_t, kNonceSize>;

// Honest peers draw nonces at random, but any peer that holds the session key chooses its own:
// the hash is keyed with secret multipliers drawn at start, so no peer can aim for collisions.
struct NonceHash {
    [[nodiscard]] std::size_t operator()(const Nonce& nonce) const noexcept;
};

// Nonces of frames already accepted, kept whole: a frame is refused when its nonce is here.
template <class Allocator = std::allocator<Nonce>>
class NonceSet {
  public:
    // False when the nonce was here already.
    [[nodiscard]] bool insert(std::span<const std::uint8_t, kNonceSize> nonce) {
        return set_.insert(toNonce(nonce)).second;
    }
    [[nodiscard]] bool contains(std::span<const std::uint8_t, kNonceSize> nonce) const {
        return set_.contains(toNonce(nonce));
    }
    [[nodiscard]] std::size_t size() const { return set_.size(); }

  private:
    static Nonce toNonce(std::span<const std::uint8_t, kNonceSize> nonce) {
        Nonce copy;
        std::copy(nonce.begin(), nonce.end(), copy.begin());
        return copy;
    }

    std::unordered_set<Nonce, NonceHash, std::equal_to<Nonce>, Allocator> set_;
};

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
