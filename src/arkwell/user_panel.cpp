/*
 * Builds a bare user management screen, a back button and a title pushed to the top by a stretch,
 * and makes it the main window's content.
 */
#include "arkwell/user_panel.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "arkwell/dashboard.h"
#include "arkwell/screen_layout.h"
#include "arkwell/vault_app.h"

namespace arkwell {

void ShowUserPanel(VaultApp& v) {
    QPushButton* back =
        namedButton(QStringLiteral("backToDashboardButton"), QStringLiteral("Back to Dashboard"));
    back->setIcon(QApplication::style()->standardIcon(QStyle::SP_ArrowBack));
    QLabel* title = boldLabel(QStringLiteral("User Management"), 2);
    title->setObjectName(QStringLiteral("userPanelTitle"));

    auto* panel = new QWidget;
    auto* rows = new QVBoxLayout(panel);
    rows->addWidget(back);
    rows->addWidget(title);
    rows->addStretch();
    // With panel as context the connection ends when panel is destroyed; v is held by reference
    // and must outlive it.
    QObject::connect(back, &QPushButton::clicked, panel, [&v] { ShowDashboard(v); });
    v.Window.setContent(panel);
}

}  // namespace arkwell
