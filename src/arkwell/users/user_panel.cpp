#include "arkwell/users/user_panel.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <memory>

#include "arkwell/app/key_wrapping_task.h"
#include "arkwell/app/session_check.h"
#include "arkwell/app/vault_app.h"
#include "arkwell/audit/desktop_audit.h"
#include "arkwell/dashboard/dashboard.h"
#include "arkwell/users/grant_refusal.h"
#include "arkwell/users/owed_work_note.h"
#include "arkwell/users/user_editor.h"
#include "arkwell/users/waiting_accounts.h"
#include "ui_common/message_dialogs.h"
#include "ui_common/screen_layout.h"
#include "ui_common/typed_secret.h"

namespace arkwell {

namespace {

// Every account made here starts as a viewer of internal files; the editor raises it.
constexpr std::string_view kNewAccountRole = "viewer";
constexpr std::int64_t kNewAccountLevel = 5;
constexpr int kFormWidth = 420;

void createAccount(VaultApp& v, std::string username, ark::SecretBytes password) {
    if (!sessionAllows(v, Needs::Administrator)) return;
    if (refusedGrant(v, ark::grantRefusal(v.CurrentUser->AccessLevel, kNewAccountLevel),
                     "USER_CREATE_FAIL",
                     accountDetails(username, kNewAccountRole, kNewAccountLevel))) {
        return;
    }
    auto secret = std::make_shared<const ark::SecretBytes>(std::move(password));
    runKeyWrapping(
        v,
        [&v, username = std::move(username), secret,
         actor = v.Actor()](const ark::VaultKeys& keys) {
            ark::Status added = v.DB.AddUser(username, ui::asText(*secret), kNewAccountRole,
                                             kNewAccountLevel, keys);
            v.DB.LogAction(added ? "USER_CREATE" : "USER_CREATE_FAIL",
                           accountDetails(username, kNewAccountRole, kNewAccountLevel), actor);
            return added;
        },
        [&v] {
            ShowUserPanel(v);
            ui::showInfo(&v.Window, QStringLiteral("Success"), QStringLiteral("User Added"));
        });
}

// One row per account in the database's order, each showing its name, and whether it waits for
// its first login.
QListWidget* accountList(VaultApp& v, std::vector<ark::User> users) {
    auto* list = new QListWidget;
    list->setObjectName(QStringLiteral("userList"));
    list->setAccessibleName(QStringLiteral("Accounts"));
    list->setAlternatingRowColors(true);
    list->setStyleSheet(QStringLiteral("QListWidget::item { padding: 6px 8px; }"));
    for (const ark::User& user : users) list->addItem(QString::fromStdString(user.Username));
    // The click or Enter opens the editor; the row does not stay selected, so it can be opened
    // again at once. Where one click also activates, the second signal finds the editor open.
    const auto open = [&v, list, users = std::move(users)](const QModelIndex& index) {
        list->clearSelection();
        list->setCurrentIndex({});
        if (QApplication::activeModalWidget() != nullptr) return;
        if (index.row() >= 0 && std::size_t(index.row()) < users.size()) {
            openUserEditor(v, users[std::size_t(index.row())]);
        }
    };
    QObject::connect(list, &QListWidget::clicked, list, open);
    QObject::connect(list, &QListWidget::activated, list, open);
    markWaitingAccounts(v, list);
    return list;
}

}  // namespace

void ShowUserPanel(VaultApp& v) {
    // Rebuilt with the account as the catalogue has it now: no longer an administrator, no panel.
    if (!adminScreenMayOpen(v)) return;
    // A failed query shows an empty list; the next rebuild asks again.
    std::vector<ark::User> users = v.DB.GetUsers().value_or(std::vector<ark::User>{});

    QPushButton* back = ui::namedButton(QStringLiteral("backToDashboardButton"),
                                        QStringLiteral("Back to Dashboard"));
    back->setIcon(QApplication::style()->standardIcon(QStyle::SP_ArrowBack));
    QLabel* title = ui::boldLabel(QStringLiteral("User Management"), 2);
    title->setObjectName(QStringLiteral("userPanelTitle"));
    QLineEdit* name = ui::namedEntry(QStringLiteral("newUserName"), QStringLiteral("New User"));
    QLineEdit* password =
        ui::namedEntry(QStringLiteral("newUserPassword"), QStringLiteral("Password"));
    password->setEchoMode(QLineEdit::Password);
    QPushButton* create =
        ui::namedButton(QStringLiteral("createUserButton"), QStringLiteral("Create User"));

    // The form keeps a readable width; the account list takes the rest of the window.
    QWidget* form = ui::verticalBox({name, password, create});
    form->setMaximumWidth(kFormWidth);
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("userPanel"));
    auto* rows = new QVBoxLayout(panel);
    rows->setSpacing(10);
    rows->addWidget(back, 0, Qt::AlignLeft);
    rows->addWidget(title);
    rows->addWidget(form);
    rows->addWidget(owedWorkNote(v));
    rows->addWidget(ui::separator());
    rows->addWidget(accountList(v, std::move(users)), 1);

    const auto tryCreate = [&v, name, password] {
        if (name->text().isEmpty() || password->text().isEmpty()) return;
        createAccount(v, name->text().toStdString(), ui::utf8Secret(password->text()));
    };
    QObject::connect(create, &QPushButton::clicked, panel, tryCreate);
    QObject::connect(password, &QLineEdit::returnPressed, panel, tryCreate);
    QObject::connect(back, &QPushButton::clicked, panel, [&v] { ShowDashboard(v); });
    v.Window.setContent(panel);
}

}  // namespace arkwell
