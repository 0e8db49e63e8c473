#pragma once

namespace arkwell {

class VaultApp;

// First-run setup: names the first administrator and hands out the Megakey.
void ShowSetup(VaultApp& v);

}  // namespace arkwell
