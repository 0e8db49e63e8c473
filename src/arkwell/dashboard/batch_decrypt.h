#pragma once

namespace arkwell {

class FileListModel;
class VaultApp;

// The dashboard's download action: every ticked entry into one chosen folder, in the
// background behind a progress dialog; then the count of successes, and no more ticks.
void decryptTickedFiles(VaultApp& v, FileListModel* model);

}  // namespace arkwell
