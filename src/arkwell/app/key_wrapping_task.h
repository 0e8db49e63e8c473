#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "core/error.h"

namespace arkwell {

class VaultApp;

// Work that wraps the master key for a password (an Argon2id derivation).
using KeyWrapping = std::function<ark::Status(std::span<const std::uint8_t> masterKey)>;

// Runs wrap in a background task behind "Deriving key..." on a snapshot of the session's master
// key. Back on the UI thread: an error dialog with wrap's error, or onSuccess; nothing at all
// when the session it started in has ended meanwhile.
void runKeyWrapping(VaultApp& v, KeyWrapping wrap, std::function<void()> onSuccess);

}  // namespace arkwell
