#pragma once

namespace arkwell {

class VaultApp;

// The server mode's control console.
void showOstrelUI(VaultApp& v);

}  // namespace arkwell
