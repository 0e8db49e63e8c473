#include "arkwell/app/master_key_holder.h"

namespace arkwell {

void MasterKeyHolder::set(ark::SecretBytes key) {
    auto next = std::make_shared<const ark::SecretBytes>(std::move(key));
    std::lock_guard lock(mutex_);
    key_ = std::move(next);
}

void MasterKeyHolder::wipe() {
    Snapshot released;
    {
        std::lock_guard lock(mutex_);
        released.swap(key_);
    }
    // Dropped outside the lock: the wiping allocator clears the bytes if this was the last user.
}

bool MasterKeyHolder::isSet() const {
    std::lock_guard lock(mutex_);
    return key_ != nullptr;
}

MasterKeyHolder::Snapshot MasterKeyHolder::snapshot() const {
    std::lock_guard lock(mutex_);
    return key_;
}

}  // namespace arkwell
