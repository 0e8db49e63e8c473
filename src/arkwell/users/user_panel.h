#pragma once

namespace arkwell {

class VaultApp;

// The administrator's account list: create, edit, reset and delete accounts. Replaces the
// dashboard in the main window; "Back to Dashboard" returns to it.
void ShowUserPanel(VaultApp& v);

}  // namespace arkwell
