#pragma once

#include <QString>

namespace arkwell {

class VaultApp;

// The dashboard's "Mount Vault": the files of the session's account as a read-only folder (see
// mount::FolderMount), at the folder picked the first time (the dialog proposes ~/Arkwell) and
// kept in the settings; pressed again while mounted, it unmounts. Logout, the idle lock, a
// session that ended elsewhere and closing the window unmount it (VaultApp::ClearMemory).
void toggleVaultMount(VaultApp& v);
// Opens the mounted folder in the desktop's file manager.
void openMountedFolder(VaultApp& v);
// Why this session cannot mount, or a null string: the Megakey's administrator is no account.
[[nodiscard]] QString whyNoMount(const VaultApp& v);

// The settings' key of the folder picked.
inline constexpr const char* kMountFolderSetting = "mount/folder";

}  // namespace arkwell
