#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <unordered_set>

#include "core/crypto/crypto.h"

namespace ark {

using Nonce = std::array<std::uint8_t, kNonceSize>;

// Any peer that holds the session key chooses its nonces as it likes: the hash is keyed with
// secret multipliers drawn at start, so no peer can aim for collisions.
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

}  // namespace ark
