#pragma once

namespace arkwell {

class VaultApp;

// The administrator's "Verify Vault": checks every file of the vault and the audit trail's chain
// in the background behind a progress dialog that can cancel it, then shows what it found in a
// report dialog.
void verifyVault(VaultApp& v);

}  // namespace arkwell
