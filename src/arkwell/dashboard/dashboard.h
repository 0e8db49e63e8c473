#pragma once

namespace arkwell {

class VaultApp;

// The screen of an unlocked desktop session: the catalogue entries the user's level allows,
// with ticks for batch decryption, the toolbar, and the drop handler for imports. Built from
// scratch each time, so it always shows a fresh snapshot of the catalogue.
void ShowDashboard(VaultApp& v);

}  // namespace arkwell
