#include "arkwell/app/session_keys_holder.h"

#include <utility>

namespace arkwell {

void SessionKeysHolder::set(Snapshot keys) {
    std::lock_guard lock(mutex_);
    keys_ = std::move(keys);
}

void SessionKeysHolder::wipe() {
    Snapshot released;
    {
        std::lock_guard lock(mutex_);
        released.swap(keys_);
    }
    // Dropped outside the lock: the wiping allocator clears the bytes if this was the last user.
}

bool SessionKeysHolder::isSet() const {
    std::lock_guard lock(mutex_);
    return keys_ != nullptr;
}

SessionKeysHolder::Snapshot SessionKeysHolder::snapshot() const {
    std::lock_guard lock(mutex_);
    return keys_;
}

}  // namespace arkwell
