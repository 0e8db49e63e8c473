#pragma once

#include <functional>

namespace arkwell {

class VaultApp;

// The administrator's "Back Up Vault...": asks for a backup folder, adds a generation of the
// vault to it in the background behind a progress dialog that can cancel it, then names the
// generation and its size. finished runs after a whole generation was made.
void backUpVault(VaultApp& v, std::function<void()> finished);

}  // namespace arkwell
