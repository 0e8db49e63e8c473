/*
 * Edits accounts other than the signed-in one: role and level, password, or deletion.
 * openUserEditor builds the dialog; saving writes to the database directly, while reset and delete
 * close the editor and open a second dialog for the password or the confirmation. The dialogs open
 * without blocking and delete themselves when closed, so their handlers carry their own copy of
 * the username. Saving and deleting end by rebuilding the user panel, a successful reset in a
 * message.
 */
#include "arkwell/user_editor.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <memory>

#include "arkwell/access_choices.h"
#include "arkwell/button_importance.h"
#include "arkwell/key_wrapping_task.h"
#include "arkwell/message_dialogs.h"
#include "arkwell/screen_layout.h"
#include "arkwell/secret_text.h"
#include "arkwell/user_panel.h"
#include "arkwell/vault_app.h"

namespace arkwell {

namespace {

// Buttons in a QDialog are auto-default unless told otherwise, and Enter could then press Save,
// Reset or Delete by accident.
QPushButton* iconButton(const QString& objectName, const QString& text,
                        QStyle::StandardPixmap icon) {
    QPushButton* button = namedButton(objectName, text);
    button->setIcon(QApplication::style()->standardIcon(icon));
    button->setAutoDefault(false);
    return button;
}

// A window-modal dialog over the main window that deletes itself when closed.
QDialog* newDialog(VaultApp& v, const QString& objectName, const QString& title) {
    // The caller still has to fill the dialog and call open(). As a child of the main window it is
    // destroyed with that window at the latest.
    auto* dialog = new QDialog(&v.Window);
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setMinimumWidth(340);
    return dialog;
}

// The password sits behind a shared pointer, so a copy of the task function shares the one buffer
// and the bytes are not duplicated. The first function does the reset with the master key it is
// lent for the call; the second reports success.
void resetPassword(VaultApp& v, std::string username, ark::SecretBytes password) {
    auto secret = std::make_shared<const ark::SecretBytes>(std::move(password));
    runKeyWrapping(
        v,
        [&v, username = std::move(username), secret](std::span<const std::uint8_t> masterKey) {
            return v.DB.ResetUserPassword(username, asText(*secret), masterKey);
        },
        [&v] { showInfo(&v.Window, QStringLiteral("Success"), QStringLiteral("Password Reset")); });
}

// Collects the new password and hands it to resetPassword; cancelling closes the dialog and
// changes nothing.
void askForNewPassword(VaultApp& v, const std::string& username) {
    QDialog* dialog =
        newDialog(v, QStringLiteral("resetPasswordDialog"),
                  QStringLiteral("Reset Password for %1").arg(QString::fromStdString(username)));
    auto* password = new QLineEdit;
    password->setObjectName(QStringLiteral("newPasswordEntry"));
    password->setPlaceholderText(QStringLiteral("New Password"));
    password->setAccessibleName(QStringLiteral("New Password"));
    password->setEchoMode(QLineEdit::Password);
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("Reset"), QDialogButtonBox::AcceptRole)
        ->setObjectName(QStringLiteral("confirmResetButton"));
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("cancelResetButton"));

    auto* box = new QVBoxLayout(dialog);
    box->setSpacing(12);
    box->addWidget(password);
    box->addWidget(buttons);

    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog,
                     [&v, dialog, password, username] {
                         // The order matters: the text is read first, then cleared from the field,
                         // and only then does the dialog close. An empty entry therefore closes
                         // the dialog too, and its error box hangs on the main window; to try
                         // again, the operator has to reopen the editor.
                         ark::SecretBytes typed = utf8Secret(password->text());
                         password->clear();
                         dialog->accept();
                         // Refused before anything is derived or stored.
                         if (typed.empty()) {
                             showError(&v.Window, QStringLiteral("Empty Password"));
                             return;
                         }
                         resetPassword(v, username, std::move(typed));
                     });
    dialog->open();
}

void confirmDeletion(VaultApp& v, const std::string& username) {
    auto* question =
        new QMessageBox(QMessageBox::Question, QStringLiteral("Delete?"),
                        QStringLiteral("Really delete %1?").arg(QString::fromStdString(username)),
                        QMessageBox::Yes | QMessageBox::No, &v.Window);
    question->setObjectName(QStringLiteral("confirmDeleteDialog"));
    // Enter keeps the account, and so does Escape: whatever arrives other than Yes returns before
    // the deletion.
    question->setDefaultButton(QMessageBox::No);
    question->setAttribute(Qt::WA_DeleteOnClose);
    // username is copied into the handler, because the caller's string may be gone by the time the
    // question is answered.
    QObject::connect(question, &QMessageBox::finished, &v.Window, [&v, username](int answer) {
        if (answer != QMessageBox::Yes) return;
        // A failure is not shown: the rebuilt panel lists the accounts as they are.
        (void)v.DB.DeleteUser(username);
        ShowUserPanel(v);
    });
    question->open();
}

}  // namespace

// The own account gets a notice in place of the editor: signed in as "admin", opening "admin"
// stops here. Without a current user there is nothing to compare, and the editor opens.
void openUserEditor(VaultApp& v, const ark::User& account) {
    if (v.CurrentUser && account.Username == v.CurrentUser->Username) {
        showInfo(&v.Window, QStringLiteral("Restricted"), QStringLiteral("Self-edit restricted"));
        return;
    }
    // Copied because account is only a reference, while the handlers below run after this function
    // has returned.
    const std::string username = account.Username;
    QDialog* dialog = newDialog(v, QStringLiteral("editUserDialog"), QStringLiteral("Edit User"));

    QLabel* heading =
        boldLabel(QStringLiteral("Edit User: %1").arg(QString::fromStdString(username)));
    heading->setObjectName(QStringLiteral("editUserHeading"));
    QComboBox* role = roleSelect(QString::fromStdString(account.Role));
    role->setObjectName(QStringLiteral("roleSelect"));
    QComboBox* level = levelSelect(account.AccessLevel);
    level->setObjectName(QStringLiteral("levelSelect"));
    QPushButton* save = iconButton(QStringLiteral("saveUserButton"), QStringLiteral("Save Changes"),
                                   QStyle::SP_DialogSaveButton);
    QPushButton* reset = iconButton(QStringLiteral("resetPasswordButton"),
                                    QStringLiteral("Reset Password"), QStyle::SP_BrowserReload);
    setImportance(reset, Importance::Warning);
    QPushButton* remove = iconButton(QStringLiteral("deleteUserButton"),
                                     QStringLiteral("Delete User"), QStyle::SP_TrashIcon);
    setImportance(remove, Importance::Danger);
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("cancelEditButton"));

    // Labelled, so that a select showing "(Select one)" still says what it is for.
    auto* choices = new QWidget;
    auto* fields = new QFormLayout(choices);
    // The form sits inside the outer box, which has its own margins; without this the rows would
    // be indented against the buttons.
    fields->setContentsMargins(0, 0, 0, 0);
    fields->addRow(QStringLiteral("Role"), role);
    fields->addRow(QStringLiteral("Access level"), level);

    auto* box = new QVBoxLayout(dialog);
    box->addWidget(verticalBox({heading, choices, separator(), save, reset, remove}));
    box->addSpacing(6);
    box->addWidget(buttons);

    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The selects are children of the dialog, so they are read before it is closed. The panel is
    // rebuilt last, once the update has been attempted.
    QObject::connect(save, &QPushButton::clicked, dialog, [&v, dialog, role, level, username] {
        // No role chosen stores an empty role, which unlocks nothing.
        (void)v.DB.UpdateUserAccess(username, role->currentText().toStdString(),
                                    selectedLevel(*level));
        dialog->accept();
        ShowUserPanel(v);
    });
    QObject::connect(reset, &QPushButton::clicked, dialog, [&v, dialog, username] {
        // accept() only schedules the deletion of the dialog, so the captures are still valid on
        // the next line.
        dialog->accept();
        askForNewPassword(v, username);
    });
    // Nothing is deleted yet at this click; confirmDeletion asks first, over the main window, once
    // the editor has closed.
    QObject::connect(remove, &QPushButton::clicked, dialog, [&v, dialog, username] {
        dialog->accept();
        confirmDeletion(v, username);
    });
    // Returns at once; from here the dialog lives on its own until one of the handlers or the
    // window's close ends it.
    dialog->open();
}

}  // namespace arkwell
