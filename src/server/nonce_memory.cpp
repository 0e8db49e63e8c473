/*
 * Puts a mutex around each use of the nonce set and shares one instance, created on first use,
 * across the process.
 */
#include "server/nonce_memory.h"

namespace ark {

bool LoginNonces::contains(std::span<const std::uint8_t, kNonceSize> nonce) const {
    const std::lock_guard lock(mutex_);
    return nonces_.contains(nonce);
}

bool LoginNonces::insert(std::span<const std::uint8_t, kNonceSize> nonce) {
    const std::lock_guard lock(mutex_);
    return nonces_.insert(nonce);
}

LoginNonces& loginNonces() {
    static LoginNonces nonces;
    return nonces;
}

}  // namespace ark
