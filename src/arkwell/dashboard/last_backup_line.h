#pragma once

class QLabel;

namespace arkwell {

class VaultApp;

// The administrator's line of the dashboard: when the vault's last backup began, as the backup
// noted it in the catalogue (a timer's headless backups too). Read in the background.
[[nodiscard]] QLabel* lastBackupLine(VaultApp& v);
// Reads the time again into a label lastBackupLine made.
void refreshLastBackupLine(VaultApp& v, QLabel* line);

}  // namespace arkwell
