/*
 * Offers the actions for one vault file in a dialog: decrypting it to a folder and, for
 * administrators, shredding it. Button handlers gather a folder or a confirmation, then decryptTo
 * or secureDelete does the work in the background and returns to the UI through v.runOnUI. Each
 * keeps a SessionKey from the start, so work begun in one session can tell that this session is
 * over.
 */
#include "arkwell/file_actions.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QStyle>

#include "arkwell/custom_dialogs.h"
#include "arkwell/dashboard.h"
#include "arkwell/vault_app.h"
#include "arkwell/vault_files.h"
#include "core/container.h"
#include "ui_common/message_dialogs.h"
#include "ui_common/screen_layout.h"
#include "ui_common/theme.h"

namespace arkwell {

namespace {

// The dialog may be closed while a file is being decrypted; its QPointer is then null and the
// message appears over the main window instead.
QWidget* parentFor(const QPointer<QDialog>& dialog, VaultApp& v) {
    return dialog ? static_cast<QWidget*>(dialog) : &v.Window;
}

void decryptTo(VaultApp& v, const QPointer<QDialog>& dialog, const ark::FileRecord& file,
               const QString& folder) {
    const SessionKey session(v.MasterKey);
    if (!session.lasts()) return;
    auto target = targetInFolder(folder, file);
    // Serves the success message only. A refused name leaves this empty, and what the operator
    // sees then depends on the result of decryptToFolder.
    const QString shownTarget = target ? QFile::decodeName(target->c_str()) : QString();
    auto hide = v.ShowLoading(QStringLiteral("Decrypting..."));
    ui::runInBackground([&v, dialog, file, folder, session, hide, shownTarget,
                         stop = v.StopToken()] {
        // Starts out as a failure, so a session that ended before the task got its key reports
        // "logged out".
        ark::Status done = ark::fail("logged out");
        // The key is fetched inside the task and held only for this block, so it is released
        // before the result waits for the UI.
        if (const MasterKeyHolder::Snapshot key = session.get()) {
            done = decryptToFolder(v.DB, *key, file, folder, stop);
        }
        v.runOnUI([&v, dialog, hide, stop, shownTarget, done = std::move(done)] {
            // Runs before the stop check, so the loading display goes whatever the outcome.
            hide();
            if (stop.stop_requested()) return;
            if (!done) {
                ui::showError(parentFor(dialog, v), QString::fromStdString(done.error().message));
                return;
            }
            ui::showInfo(parentFor(dialog, v), QStringLiteral("Success"),
                         QStringLiteral("Decrypted to:\n%1").arg(shownTarget));
        });
    });
}

void secureDelete(VaultApp& v, const ark::FileRecord& file) {
    const SessionKey session(v.MasterKey);
    if (!session.lasts()) return;
    auto hide = v.ShowLoading(QStringLiteral("Shredding..."));
    // The record is captured by value, so its stored name and ID stay usable whatever happens to
    // the list it came from.
    ui::runInBackground([&v, file, session, hide] {
        // Neither failure is shown: the rebuilt list tells what is left.
        if (auto container = ark::ContainerPath(v.DB.StorageDir(), file.StoredName)) {
            (void)ark::SecureDeleteFile(*container);
        }
        (void)v.DB.DeleteFileRecord(file.ID);
        v.runOnUI([&v, session, hide] {
            hide();
            // Without this test, a delete that ends after a logout would put the dashboard in
            // place of the screen shown by then.
            if (session.lasts()) ShowDashboard(v);
        });
    });
}

}  // namespace

void handleFileAction(VaultApp& v, ark::FileRecord file) {
    auto* name =
        new QLabel(QStringLiteral("File: %1").arg(QString::fromStdString(file.OriginalName)));
    name->setObjectName(QStringLiteral("actionFileName"));
    name->setWordWrap(true);
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPushButton* decrypt =
        ui::iconButton(QStringLiteral("decryptToFolderButton"), QStringLiteral("Decrypt to Folder"),
                       QStyle::SP_ArrowDown);
    QWidget* content = ui::verticalBox({name, decrypt});
    // Stays null for users without the admin role: they get no button, and the connection further
    // down is skipped.
    QPushButton* shred = nullptr;
    if (v.CurrentUser && v.CurrentUser->Role == "admin") {
        shred = ui::iconButton(QStringLiteral("secureDeleteButton"),
                               QStringLiteral("Secure Delete"), QStyle::SP_TrashIcon);
        ui::setImportance(*shred, ui::Importance::Danger);
        content->layout()->addWidget(shred);
    }

    QPointer<QDialog> dialog =
        showCustomDialog(&v.Window, QStringLiteral("actionDialog"), QStringLiteral("Action"),
                         QStringLiteral("Close"), content);
    // With the dialog as context object, Qt drops the connection when the dialog is deleted. The
    // handler has its own copy of file, since the parameter is gone once this function returns.
    QObject::connect(decrypt, &QPushButton::clicked, dialog, [&v, dialog, file] {
        v.Files().openFolder(dialog, [&v, dialog, file](std::optional<QString> folder) {
            // A dismissed picker gives no folder, and the dialog stays as it was.
            if (folder) decryptTo(v, dialog, file, *folder);
        });
    });
    if (shred) {
        QObject::connect(shred, &QPushButton::clicked, dialog, [&v, dialog, file] {
            // secureDelete is reached only through this confirmation's callback.
            askYesNo(dialog, QStringLiteral("deleteConfirmDialog"), QStringLiteral("Delete?"),
                     QStringLiteral("Sure?"), [&v, file] { secureDelete(v, file); });
        });
    }
}

}  // namespace arkwell
