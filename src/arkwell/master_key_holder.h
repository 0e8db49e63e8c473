#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <utility>

#include "core/secret_bytes.h"

namespace arkwell {

// The desktop session's master key. Background tasks read it under the lock and logout wipes it
// under the lock, so a running task either sees the whole key or an empty one.
class MasterKeyHolder {
  public:
    void set(ark::SecretBytes key);
    // Zeroes the key's bytes, then leaves the holder empty.
    void wipe();
    [[nodiscard]] bool isSet() const;

    // Calls fn with the key (empty when locked) while holding the lock.
    template <class Fn>
    decltype(auto) withKey(Fn&& fn) const {
        std::lock_guard lock(mutex_);
        return std::forward<Fn>(fn)(std::span<const std::uint8_t>(key_));
    }

  private:
    mutable std::mutex mutex_;
    ark::SecretBytes key_;
};

}  // namespace arkwell
