#pragma once

namespace arkwell {

class VaultApp;

// The first screen of a windowed run: the first-run setup for a vault that was never set up,
// the mode menu for every other one.
void showStartScreen(VaultApp& v);

}  // namespace arkwell
