/*
 * Shows a dialog for one catalogue entry and carries out what the user picks. Download asks for a
 * folder and hands a copy of the entry to downloadFile; delete asks for confirmation and then
 * sends the request through the app. The caller's onDeleted travels from showFileActions through
 * the button's handler into the confirmation callback, and runs only when the deletion succeeded.
 * The connection may be lost on the way, so the delete path decides afterwards which window its
 * result belongs to.
 */
#include "client/file_actions_dialog.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "client/client_app.h"
#include "client/downloads.h"
#include "protocol/tunnel_client.h"
#include "ui_common/message_dialogs.h"
#include "ui_common/screen_layout.h"
#include "ui_common/theme.h"

namespace client {

namespace {

void deleteFile(ClientApp& app, QWidget* dialog, std::int64_t id,
                const std::function<void()>& onDeleted) {
    // The answer may come after the dialog has gone, so the capture turns the raw pointer into a
    // QPointer, which reads as null once the dialog is destroyed. The ID and onDeleted are copied
    // for the same reason.
    ui::askConfirmation(
        dialog, QStringLiteral("Delete?"), QStringLiteral("Permanently delete this file?"),
        [&app, dialog = QPointer(dialog), id, onDeleted] {
            // Must come before the connection is looked at: isConnected() read earlier would miss
            // a connection lost during this very request.
            const ark::Status deleted =
                app.exchangeNow([id](ark::TunnelClient& tunnel) { return tunnel.deleteFile(id); });
            // After a lost connection the dialog goes and the error shows over the connect
            // screen.
            const bool stays = dialog && app.isConnected();
            // The dialog deletes itself on closing, so it cannot be the parent of the message; the
            // main window takes its place.
            if (dialog && !stays) dialog->close();
            QWidget* parent = stays ? dialog.data() : &app.Window;
            if (!deleted) {
                ui::showError(parent, QString::fromStdString(deleted.error().message));
                return;
            }
            // Runs before the message, so the caller has had its chance to update the list when
            // the user reads that the file is gone.
            onDeleted();
            ui::showInfo(parent, QStringLiteral("Deleted"), QStringLiteral("File removed."));
        });
}

}  // namespace

void showFileActions(ClientApp& app, const ark::FileRecord& file, std::function<void()> onDeleted) {
    auto* dialog = new QDialog(&app.Window);
    dialog->setObjectName(QStringLiteral("fileActionsDialog"));
    dialog->setWindowTitle(QStringLiteral("File Actions"));
    // open() at the end returns at once and leaves nobody to delete the dialog, so it frees itself
    // when it closes.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setMinimumWidth(340);

    QLabel* name = ui::boldLabel(QString::fromStdString(file.OriginalName), 1);
    name->setObjectName(QStringLiteral("fileActionsName"));
    name->setAlignment(Qt::AlignCenter);
    name->setWordWrap(true);
    QPushButton* download = ui::namedButton(QStringLiteral("downloadToFolderButton"),
                                            QStringLiteral("Download to Folder..."));
    download->setIcon(QApplication::style()->standardIcon(QStyle::SP_ArrowDown));
    auto* buttons = new QDialogButtonBox;
    // RejectRole makes the button box emit rejected, which the connection further down turns into
    // QDialog::reject; the button needs no click handler of its own.
    QPushButton* close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("closeButton"));

    auto* box = new QVBoxLayout(dialog);
    box->setContentsMargins(20, 18, 20, 14);
    box->setSpacing(10);
    box->addWidget(name);
    box->addSpacing(6);
    box->addWidget(download);

    // The handlers run after this function has returned. The browser passes a reference into its
    // model's list, which a refresh replaces, so they hold copies: the ID here and the whole entry
    // in the download handler.
    const std::int64_t id = file.ID;
    QObject::connect(download, &QPushButton::clicked, dialog, [&app, dialog, file] {
        app.Files().openFolder(dialog, [&app, file](std::optional<QString> folder) {
            // An empty optional means there is no folder to save to, and nothing starts. The
            // callback does not use the dialog, so the download does not depend on it staying
            // open.
            if (folder) downloadFile(app, file, *folder);
        });
    });
    // Read once, while the dialog is built; a dialog that is already open does not change with the
    // user's rights.
    if (app.isAdmin()) {
        QPushButton* remove =
            ui::namedButton(QStringLiteral("deleteFileButton"), QStringLiteral("Delete File"));
        remove->setIcon(QApplication::style()->standardIcon(QStyle::SP_TrashIcon));
        ui::setImportance(*remove, ui::Importance::Danger);
        box->addWidget(remove);
        // The handler keeps onDeleted and lends it to deleteFile by reference, so it is still
        // there if the user declines the question and presses the button again.
        QObject::connect(remove, &QPushButton::clicked, dialog,
                         [&app, dialog, id, onDeleted = std::move(onDeleted)] {
                             deleteFile(app, dialog, id, onDeleted);
                         });
    }
    box->addSpacing(8);
    box->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    dialog->open();
}

}  // namespace client
