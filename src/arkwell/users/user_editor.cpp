/*
 * Runs the dialogs through which an administrator changes another account. openUserEditor builds
 * the main dialog; its save button writes role and level directly, while reset and delete close it
 * and pass the username on to a second dialog. Each path checks the session again at the moment it
 * acts, since the dialogs can stay open while rights change. Each attempt that reaches the
 * database leaves an audit row for success or failure, and a save or deletion then rebuilds the
 * user panel.
 */
#include "arkwell/users/user_editor.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <memory>

#include "arkwell/app/custom_dialogs.h"
#include "arkwell/app/key_wrapping_task.h"
#include "arkwell/app/session_check.h"
#include "arkwell/app/vault_app.h"
#include "arkwell/audit/desktop_audit.h"
#include "arkwell/users/access_choices.h"
#include "arkwell/users/grant_refusal.h"
#include "arkwell/users/user_panel.h"
#include "ui_common/level_select.h"
#include "ui_common/message_dialogs.h"
#include "ui_common/screen_layout.h"
#include "ui_common/theme.h"
#include "ui_common/typed_secret.h"

namespace arkwell {

namespace {

void resetPassword(VaultApp& v, std::string username, ark::SecretBytes password) {
    // Has to come before the refusal check, which reads CurrentUser's level and relies on it
    // having just been refreshed.
    if (!sessionAllows(v, Needs::Administrator)) return;
    if (refusedGrant(v, ark::passwordResetRefusal(v.DB, v.CurrentUser->AccessLevel, username),
                     "USER_RESET_FAIL", "user " + username)) {
        return;
    }
    // Copies of the task share this one buffer through the pointer, so copying the task does not
    // duplicate the password bytes.
    auto secret = std::make_shared<const ark::SecretBytes>(std::move(password));
    runKeyWrapping(
        v,
        [&v, username = std::move(username), secret,
         actor = v.Actor()](const ark::VaultKeys& keys) {
            // The reset and its audit row are made together inside the task, so the row records
            // the real outcome. The actor was captured when the task was created and stays the one
            // who asked, whatever happens to the session meanwhile.
            ark::Status reset = v.DB.ResetUserPassword(username, ui::asText(*secret), keys);
            v.DB.LogAction(reset ? "USER_RESET" : "USER_RESET_FAIL", "user " + username, actor);
            // The status is handed back to runKeyWrapping, which takes the success message as a
            // separate callback.
            return reset;
        },
        [&v] {
            ui::showInfo(&v.Window, QStringLiteral("Success"), QStringLiteral("Password Reset"));
        });
}

void askForNewPassword(VaultApp& v, const std::string& username) {
    auto* password = new QLineEdit;
    password->setObjectName(QStringLiteral("newPasswordEntry"));
    password->setPlaceholderText(QStringLiteral("New Password"));
    password->setAccessibleName(QStringLiteral("New Password"));
    password->setEchoMode(QLineEdit::Password);
    showCustomConfirm(&v.Window, QStringLiteral("resetPasswordDialog"),
                      QStringLiteral("Reset Password for %1").arg(QString::fromStdString(username)),
                      QStringLiteral("Reset"), QStringLiteral("Cancel"), password,
                      [&v, password, username] {
                          // The text is taken into a SecretBytes first and the field emptied right
                          // after, so the entry no longer displays or returns the password, even
                          // when the input is refused below.
                          ark::SecretBytes typed = ui::utf8Secret(password->text());
                          password->clear();
                          // Refused before anything is derived or stored.
                          if (typed.empty()) {
                              ui::showError(&v.Window, QStringLiteral("Empty Password"));
                              return;
                          }
                          resetPassword(v, username, std::move(typed));
                      });
}

void confirmDeletion(VaultApp& v, const std::string& username) {
    askYesNo(&v.Window, QStringLiteral("confirmDeleteDialog"), QStringLiteral("Delete?"),
             QStringLiteral("Really delete %1?").arg(QString::fromStdString(username)),
             [&v, username] {
                 // Checked on the answer and not when the question was opened, because the session
                 // may have ended or lost its rights in between.
                 if (!sessionAllows(v, Needs::Administrator)) return;
                 // A failure is not shown: the rebuilt panel lists the accounts as they are.
                 const ark::Status deleted = v.DB.DeleteUser(username, *v.Keys.snapshot());
                 v.DB.LogAction(deleted ? "USER_DELETE" : "USER_DELETE_FAIL", "user " + username,
                                v.Actor());
                 // Also reached when the deletion failed, so the list is read again in either
                 // case.
                 ShowUserPanel(v);
             });
}

}  // namespace

void openUserEditor(VaultApp& v, const ark::User& account) {
    // Accounts are compared by username. Refusing here keeps administrators from changing their
    // own role or level, or deleting themselves, through this dialog.
    if (v.CurrentUser && account.Username == v.CurrentUser->Username) {
        ui::showInfo(&v.Window, QStringLiteral("Restricted"),
                     QStringLiteral("Self-edit restricted"));
        return;
    }
    // The button handlers run after this function has returned, so they capture this copy and not
    // the caller's reference.
    const std::string username = account.Username;
    QLabel* heading =
        ui::boldLabel(QStringLiteral("Edit User: %1").arg(QString::fromStdString(username)));
    heading->setObjectName(QStringLiteral("editUserHeading"));
    QComboBox* role = roleSelect(QString::fromStdString(account.Role));
    role->setObjectName(QStringLiteral("roleSelect"));
    QComboBox* level = ui::levelComboBox();
    ui::chooseLevel(*level, account.AccessLevel);
    // Greying out does not change the current entry. An administrator of level 6 who opens an
    // account of level 8 still sees 8 selected, but saving it unchanged is refused by the grant
    // check in the save handler.
    if (v.CurrentUser) limitLevelChoices(*level, v.CurrentUser->AccessLevel);
    level->setObjectName(QStringLiteral("levelSelect"));
    level->setAccessibleName(QStringLiteral("Access level"));
    QPushButton* save = ui::iconButton(QStringLiteral("saveUserButton"),
                                       QStringLiteral("Save Changes"), QStyle::SP_DialogSaveButton);
    QPushButton* reset = ui::iconButton(QStringLiteral("resetPasswordButton"),
                                        QStringLiteral("Reset Password"), QStyle::SP_BrowserReload);
    ui::setImportance(*reset, ui::Importance::Warning);
    QPushButton* remove = ui::iconButton(QStringLiteral("deleteUserButton"),
                                         QStringLiteral("Delete User"), QStyle::SP_TrashIcon);
    ui::setImportance(*remove, ui::Importance::Danger);
    // Labelled, so that a select showing "(Select one)" still says what it is for.
    auto* choices = new QWidget;
    auto* fields = new QFormLayout(choices);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->addRow(QStringLiteral("Role"), role);
    fields->addRow(QStringLiteral("Access level"), level);
    QDialog* dialog =
        showCustomDialog(&v.Window, QStringLiteral("editUserDialog"), QStringLiteral("Edit User"),
                         QStringLiteral("Cancel"),
                         ui::verticalBox({heading, choices, ui::separator(), save, reset, remove}));

    // The dialog is the context object, so the handler cannot run once the dialog and its selects
    // are gone.
    QObject::connect(save, &QPushButton::clicked, dialog, [&v, dialog, role, level, username] {
        if (!sessionAllows(v, Needs::Administrator)) {
            dialog->reject();
            return;
        }
        // No role chosen stores an empty role, which unlocks nothing.
        const std::string chosenRole = role->currentText().toStdString();
        const std::int64_t chosenLevel = ui::chosenLevel(*level);
        // Built before the grant check so that a refused, a failed and a successful edit all
        // describe the requested values in the same form.
        const std::string details = accountDetails(username, chosenRole, chosenLevel);
        // The greyed entries reflect the level held when the dialog opened. This check uses the
        // level sessionAllows has just read, so a demotion in between still counts.
        if (refusedGrant(v, ark::grantRefusal(v.CurrentUser->AccessLevel, chosenLevel),
                         "USER_EDIT_FAIL", details)) {
            dialog->reject();
            return;
        }
        const ark::Status updated =
            v.DB.UpdateUserAccess(username, chosenRole, chosenLevel, *v.Keys.snapshot());
        v.DB.LogAction(updated ? "USER_EDIT" : "USER_EDIT_FAIL", details, v.Actor());
        // Closed before the rebuild, so that the new panel does not come up behind a dialog about
        // the old state.
        dialog->accept();
        ShowUserPanel(v);
    });
    QObject::connect(reset, &QPushButton::clicked, dialog, [&v, dialog, username] {
        // This dialog closes before the password dialog opens, so the two are not stacked.
        // Cancelling the second therefore leads back to the panel, not to the editor.
        dialog->accept();
        askForNewPassword(v, username);
    });
    QObject::connect(remove, &QPushButton::clicked, dialog, [&v, dialog, username] {
        // As with the reset, the editor is gone by the time the question appears; answering no
        // leaves the account untouched.
        dialog->accept();
        confirmDeletion(v, username);
    });
}

}  // namespace arkwell
