#pragma once

namespace arkwell {

class VaultApp;

// The screen of an unlocked desktop session.
void ShowDashboard(VaultApp& v);

}  // namespace arkwell
