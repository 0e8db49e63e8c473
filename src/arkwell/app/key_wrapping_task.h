#pragma once

#include <functional>

#include "core/error.h"
#include "core/keys/vault_keys.h"

namespace arkwell {

class VaultApp;

// Work that wraps the session's keys for a password (an Argon2id derivation).
using KeyWrapping = std::function<ark::Status(const ark::VaultKeys& keys)>;

// Runs wrap in a background task behind "Deriving key..." on a snapshot of the session's keys. Back
// on the UI thread: an error dialog with wrap's error, or onSuccess; nothing at all when the
// session it started in has ended meanwhile.
void runKeyWrapping(VaultApp& v, KeyWrapping wrap, std::function<void()> onSuccess);

}  // namespace arkwell
