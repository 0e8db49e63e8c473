#pragma once

class QWidget;

namespace arkwell {

class VaultApp;

// The login screen; files dropped on it are ignored.
void ShowLogin(VaultApp& v);

// Name and password fields, "Unlock Vault", "Megakey Recovery" and "Back to Menu".
[[nodiscard]] QWidget* createLoginForm(VaultApp& v);

}  // namespace arkwell
