#pragma once

class QWidget;

namespace arkwell {

class VaultApp;

// The level-10 administrator's line of the dashboard on how the vault keeps its levels: until it
// is converted, that this program alone keeps them, with a button for "Protect Levels with
// Keys..."; once converting, how many files are still in the original format or on older key
// generations and how many accounts wait for their first login. Read in the background.
[[nodiscard]] QWidget* levelKeysLine(VaultApp& v);
// "Protect Levels with Keys...", after which line, one levelKeysLine made, is read again.
void protectLevelsFrom(VaultApp& v, QWidget* line);

}  // namespace arkwell
