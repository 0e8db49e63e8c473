#pragma once

namespace arkwell {

class VaultApp;

// The mode menu: "Desktop GUI" leads to the login, "Ostrel Server" to the server console.
void showMainMenu(VaultApp& v);

}  // namespace arkwell
