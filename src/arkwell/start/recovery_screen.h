#pragma once

namespace arkwell {

class VaultApp;

// Opens the vault with the Megakey file and enters as the built-in administrator identity.
void ShowRecoveryDialog(VaultApp& v);

}  // namespace arkwell
