/*
 * Mounts the vault as a folder for the logged-in account, and unmounts it on the next press. The
 * folder comes from the settings or, the first time, from a picker; mountAt then starts the mount
 * in the background and hands it to v.Mounted on the UI side. Whether v.Mounted is set decides
 * what a press does and whether there is a folder to open.
 */
#include "arkwell/dashboard/vault_mount.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QUrl>
#include <memory>

#include "arkwell/app/session_check.h"
#include "arkwell/app/vault_app.h"
#include "arkwell/dashboard/dashboard.h"
#include "mount/folder_mount.h"
#include "ui_common/message_dialogs.h"

namespace arkwell {

namespace {

// QSettings cannot be copied; the return works because the object is built directly in the caller.
// Objects with the same two names share their stored values.
QSettings mountSettings() {
    return QSettings(QStringLiteral("Corvane"), QStringLiteral("Arkwell"));
}

std::string mountDetails(const QString& folder) {
    return "at " + QDir(folder).absolutePath().toStdString();
}

void mountAt(VaultApp& v, const QString& folder) {
    const SessionKey session(v.Keys);
    SessionKeysHolder::Snapshot keys = session.get();
    if (!keys || !v.CurrentUser || !v.LoginCredential) return;
    // Copied here so that the background task does not read the session's fields while the UI may
    // change them.
    ark::Unlocked login{*v.CurrentUser, std::move(keys), *v.LoginCredential};
    ui::runInBackground([&v, session, folder, actor = v.Actor(),
                         login = std::make_shared<ark::Unlocked>(std::move(login))]() mutable {
        auto mounted =
            mount::FolderMount::start(v.DB, std::move(*login), QFile::encodeName(folder).data());
        v.DB.LogAction(mounted ? "MOUNT" : "MOUNT_FAIL", mountDetails(folder), actor);
        v.runOnUI([&v, session, folder, actor, mounted = std::move(mounted)]() mutable {
            // After a logout or a lock the folder goes again at once.
            if (!session.lasts()) {
                if (mounted) {
                    mounted->reset();
                    // The MOUNT entry is already written, so this one closes the pair.
                    v.DB.LogAction("UNMOUNT", mountDetails(folder), actor);
                }
                return;
            }
            // Stored before the dashboard is rebuilt, so that the new dashboard finds the mount in
            // place.
            if (mounted) v.Mounted = std::move(*mounted);
            ShowDashboard(v);
            if (!mounted) {
                ui::showError(&v.Window, QStringLiteral("Cannot mount the vault: %1")
                                             .arg(QString::fromStdString(mounted.error().message)));
            }
        });
    });
}

}  // namespace

QString whyNoMount(const VaultApp& v) {
    if (!v.LoginCredential) {
        return QStringLiteral("Log in with an account's password to mount the vault");
    }
    // A default-constructed QString is null, which is what toggleVaultMount tests with isNull.
    return {};
}

void toggleVaultMount(VaultApp& v) {
    // Unmounting comes before the checks, so it does not depend on a credential or on the
    // session's rights.
    if (v.Mounted) {
        v.Unmount();
        ShowDashboard(v);
        return;
    }
    if (!whyNoMount(v).isNull() || !sessionAllows(v, Needs::User)) return;
    const QString remembered = mountSettings().value(kMountFolderSetting).toString();
    if (!remembered.isEmpty()) {
        mountAt(v, remembered);
        return;
    }
    const QString proposed = QDir::home().filePath(QStringLiteral("Arkwell"));
    // Made beforehand so the picker has a folder to open in; one that exists already is left as it
    // is.
    QDir().mkpath(proposed);
    v.Files().openFolder(&v.Window, {.folder = proposed}, [&v](std::optional<QString> folder) {
        if (!folder) {
            ShowDashboard(v);
            return;
        }
        // Saved before the mount is tried, so after a failure the next press uses the same folder
        // without asking.
        mountSettings().setValue(kMountFolderSetting, *folder);
        mountAt(v, *folder);
    });
}

void openMountedFolder(VaultApp& v) {
    if (!v.Mounted) return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(v.Mounted->folder().c_str())));
}

}  // namespace arkwell
