#pragma once

#include <memory>
#include <mutex>

#include "core/keys/vault_keys.h"

namespace arkwell {

// The desktop session's keys. Work takes a snapshot for one unit (one file, one wrapping) and
// never runs under the lock; logout empties the holder, so no new unit starts, and the keys'
// bytes are wiped when the last snapshot in flight lets go of them.
class SessionKeysHolder {
  public:
    using Snapshot = ark::VaultKeys::Snapshot;

    void set(Snapshot keys);
    // Empties the holder; snapshots already taken stay valid until they are dropped.
    void wipe();
    [[nodiscard]] bool isSet() const;
    // The keys as they are now, or null when no session is unlocked.
    [[nodiscard]] Snapshot snapshot() const;

  private:
    mutable std::mutex mutex_;
    Snapshot keys_;
};

// Ties work to the session that started it: keys are handed out only while that session lasts.
// A logout ends it, and so does a logout followed by a new login, which sets new keys.
class SessionKey {
  public:
    explicit SessionKey(const SessionKeysHolder& holder)
        : holder_(&holder), session_(holder.snapshot()) {}

    // The keys for one unit of work, or null once the session has ended.
    [[nodiscard]] SessionKeysHolder::Snapshot get() const {
        SessionKeysHolder::Snapshot keys = holder_->snapshot();
        return keys && keys == session_.lock() ? keys : nullptr;
    }
    [[nodiscard]] bool lasts() const { return get() != nullptr; }

  private:
    const SessionKeysHolder* holder_;
    std::weak_ptr<const ark::VaultKeys> session_;  // never keeps the keys alive itself
};

}  // namespace arkwell
