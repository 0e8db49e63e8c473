#pragma once

#include <QString>

class QWidget;

namespace arkwell {

class VaultApp;

// The login screen; files dropped on it are ignored. A message, when given, says why it shows
// (objectName "loginMessage").
void ShowLogin(VaultApp& v, const QString& message = {});

// Name and password fields, "Unlock Vault", "Megakey Recovery" and "Back to Menu".
[[nodiscard]] QWidget* createLoginForm(VaultApp& v);

}  // namespace arkwell
