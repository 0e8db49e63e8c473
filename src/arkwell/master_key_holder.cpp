/*
 * Replaces, wipes and tests the session's key under one mutex.
 */
#include "arkwell/master_key_holder.h"

namespace arkwell {

void MasterKeyHolder::set(ark::SecretBytes key) {
    std::lock_guard lock(mutex_);
    ark::SecureZero(key_);
    key_ = std::move(key);
}

void MasterKeyHolder::wipe() {
    std::lock_guard lock(mutex_);
    // Must precede clear(), after which the size no longer covers the old bytes.
    ark::SecureZero(key_);
    key_.clear();
}

bool MasterKeyHolder::isSet() const {
    std::lock_guard lock(mutex_);
    return !key_.empty();
}

}  // namespace arkwell
