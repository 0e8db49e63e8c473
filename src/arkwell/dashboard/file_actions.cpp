#include "arkwell/dashboard/file_actions.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <memory>
#include <utility>

#include "arkwell/app/custom_dialogs.h"
#include "arkwell/app/session_check.h"
#include "arkwell/app/vault_app.h"
#include "arkwell/audit/desktop_audit.h"
#include "arkwell/dashboard/dashboard.h"
#include "arkwell/dashboard/vault_files.h"
#include "core/files/file_deletion.h"
#include "ui_common/message_dialogs.h"
#include "ui_common/screen_layout.h"
#include "ui_common/theme.h"

namespace arkwell {

namespace {

QWidget* parentFor(const QPointer<QDialog>& dialog, VaultApp& v) {
    return dialog ? static_cast<QWidget*>(dialog) : &v.Window;
}

// A target that cannot be created is reported before any progress is shown.
void decryptTo(VaultApp& v, const QPointer<QDialog>& dialog, const ark::FileRecord& file,
               const QString& folder) {
    if (!sessionAllows(v, Needs::User)) return;
    const SessionKey session(v.Keys);
    if (!session.lasts()) return;
    auto target = targetInFolder(folder, file);
    auto out = target ? ark::ReplacingFile::Create(*target)
                      : ark::Result<ark::ReplacingFile>(std::unexpected(target.error()));
    if (!out) {
        ui::showError(parentFor(dialog, v), QString::fromStdString(out.error().message));
        return;
    }
    const QString shownTarget = QFile::decodeName(out->target().c_str());
    auto hide = v.ShowLoading(QStringLiteral("Decrypting..."));
    ui::runInBackground([&v, dialog, file, session, hide, shownTarget, actor = v.Actor(),
                         out = std::make_shared<ark::ReplacingFile>(std::move(*out)),
                         stop = v.StopToken()] {
        ark::Status done = ark::fail("logged out");
        if (const SessionKeysHolder::Snapshot key = session.get()) {
            done = decryptInto(v.DB, *v.DB.CurrentKeys(key), file, std::move(*out), stop);
            v.DB.LogAction(done ? "DECRYPT" : "DECRYPT_FAIL", fileDetails(file.ID), actor);
        }
        v.runOnUI([&v, dialog, hide, stop, session, shownTarget, done = std::move(done)] {
            hide();
            // Whoever stands at the window after a logout or a lock learns nothing of it.
            if (stop.stop_requested() || !session.lasts()) return;
            if (!done) {
                ui::showError(parentFor(dialog, v), QString::fromStdString(done.error().message));
                return;
            }
            ui::showInfo(parentFor(dialog, v), QStringLiteral("Success"),
                         QStringLiteral("Decrypted to:\n%1").arg(shownTarget));
        });
    });
}

// The row goes first and the shred runs on in the background (see DeleteStoredFile); the list
// is rebuilt as soon as the row is gone.
void secureDelete(VaultApp& v, const QPointer<QDialog>& dialog, const ark::FileRecord& file) {
    if (!sessionAllows(v, Needs::Administrator)) return;
    const SessionKey session(v.Keys);
    auto hide = v.ShowLoading(QStringLiteral("Shredding..."));
    ui::runInBackground([&v, dialog, file, session, hide, actor = v.Actor()] {
        ark::Status deleted = ark::DeleteStoredFile(v.DB, file.ID);
        v.DB.LogAction(deleted ? "SHRED" : "SHRED_FAIL", fileDetails(file.ID), actor);
        v.runOnUI([&v, dialog, file, session, hide, deleted = std::move(deleted)] {
            hide();
            if (!session.lasts()) return;
            ShowDashboard(v);
            if (!deleted) {
                ui::showError(parentFor(dialog, v),
                              QStringLiteral("Could not delete %1: %2")
                                  .arg(QString::fromStdString(file.OriginalName),
                                       QString::fromStdString(deleted.error().message)));
            }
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
    QObject::connect(decrypt, &QPushButton::clicked, dialog, [&v, dialog, file] {
        v.PickOutputFolder(dialog, [&v, dialog, file](std::optional<QString> folder) {
            if (folder) decryptTo(v, dialog, file, *folder);
        });
    });
    if (shred) {
        QObject::connect(shred, &QPushButton::clicked, dialog, [&v, dialog, file] {
            askYesNo(dialog, QStringLiteral("deleteConfirmDialog"), QStringLiteral("Delete?"),
                     QStringLiteral("Sure?"),
                     [&v, dialog, file] { secureDelete(v, dialog, file); });
        });
    }
}

}  // namespace arkwell
