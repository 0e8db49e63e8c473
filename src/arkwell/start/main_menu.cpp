/*
 * Lets the operator pick a mode from a combo box; the choice itself swaps the window's content,
 * with no confirming button.
 */
#include "arkwell/start/main_menu.h"

#include <QComboBox>
#include <QLabel>

#include "arkwell/app/vault_app.h"
#include "arkwell/console/server_console.h"
#include "arkwell/start/login_screen.h"
#include "ui_common/screen_layout.h"

namespace arkwell {

void showMainMenu(VaultApp& v) {
    QLabel* title = ui::boldLabel(QStringLiteral("CORVANE VAULT"), 6);
    title->setAlignment(Qt::AlignCenter);

    auto* mode = new QComboBox;
    mode->setObjectName(QStringLiteral("modeSelect"));
    mode->addItems({QStringLiteral("Desktop GUI"), QStringLiteral("Ostrel Server")});
    mode->setPlaceholderText(QStringLiteral("Select Operation Mode"));
    // With nothing selected, picking either entry changes the text and fires the signal. Were the
    // first entry preselected, choosing it would change nothing and lead nowhere.
    mode->setCurrentIndex(-1);
    QObject::connect(mode, &QComboBox::currentTextChanged, mode, [&v](const QString& choice) {
        if (choice == QLatin1String("Desktop GUI")) {
            ShowLogin(v);
        } else if (choice == QLatin1String("Ostrel Server")) {
            showOstrelUI(v);
        }
    });

    v.Window.setContent(ui::centredColumn({title, mode}, 300));
}

}  // namespace arkwell
