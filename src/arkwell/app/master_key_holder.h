#pragma once

#include <memory>
#include <mutex>

#include "core/crypto/secret_bytes.h"

namespace arkwell {

// The desktop session's master key. Work takes a snapshot for one unit (one file, one wrapping)
// and never runs under the lock; logout empties the holder, so no new unit starts, and the key's
// bytes are wiped when the last snapshot in flight lets go of them.
class MasterKeyHolder {
  public:
    using Snapshot = std::shared_ptr<const ark::SecretBytes>;

    void set(ark::SecretBytes key);
    // Empties the holder; snapshots already taken stay valid until they are dropped.
    void wipe();
    [[nodiscard]] bool isSet() const;
    // The key as it is now, or null when no session is unlocked.
    [[nodiscard]] Snapshot snapshot() const;

  private:
    mutable std::mutex mutex_;
    Snapshot key_;
};

// Ties work to the session that started it: a key is handed out only while that session lasts.
// A logout ends it, and so does a logout followed by a new login, which sets a new key.
class SessionKey {
  public:
    explicit SessionKey(const MasterKeyHolder& holder)
        : holder_(&holder), session_(holder.snapshot()) {}

    // The key for one unit of work, or null once the session has ended.
    [[nodiscard]] MasterKeyHolder::Snapshot get() const {
        MasterKeyHolder::Snapshot key = holder_->snapshot();
        return key && key == session_.lock() ? key : nullptr;
    }
    [[nodiscard]] bool lasts() const { return get() != nullptr; }

  private:
    const MasterKeyHolder* holder_;
    std::weak_ptr<const ark::SecretBytes> session_;  // never keeps the key alive itself
};

}  // namespace arkwell
