#include "arkwell/dashboard.h"

#include <QLabel>
#include <QPushButton>

#include "arkwell/main_menu.h"
#include "arkwell/vault_app.h"
#include "ui_common/screen_layout.h"

namespace arkwell {

namespace {

QLabel* namedLabel(const QString& objectName, const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName(objectName);
    return label;
}

}  // namespace

// For now: who is logged in, and the way out. The file list comes with the catalogue screens.
void ShowDashboard(VaultApp& v) {
    if (!v.CurrentUser) {
        showMainMenu(v);
        return;
    }
    const ark::User& user = *v.CurrentUser;
    QLabel* title = ui::boldLabel(QStringLiteral("Corvane Vault"), 4);
    auto* name =
        namedLabel(QStringLiteral("dashboardUser"),
                   QStringLiteral("Logged in as: %1").arg(QString::fromStdString(user.Username)));
    auto* role = namedLabel(QStringLiteral("dashboardRole"),
                            QStringLiteral("Role: %1").arg(QString::fromStdString(user.Role)));
    auto* level = namedLabel(QStringLiteral("dashboardLevel"),
                             QStringLiteral("Access level: %1").arg(user.AccessLevel));

    QPushButton* logout = ui::namedButton(QStringLiteral("logoutButton"), QStringLiteral("Logout"));
    QObject::connect(logout, &QPushButton::clicked, logout, [&v] {
        v.ClearMemory();
        showMainMenu(v);
    });

    v.Window.setContent(
        ui::centredColumn({title, name, role, level, ui::separator(), logout}, 320));
}

}  // namespace arkwell
