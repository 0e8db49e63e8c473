#include "arkwell/server_console.h"

#include <QPushButton>

#include "arkwell/main_menu.h"
#include "arkwell/screen_layout.h"
#include "arkwell/vault_app.h"

namespace arkwell {

// Until the server console lands, the server mode only leads back to the menu.
void showOstrelUI(VaultApp& v) {
    QPushButton* back =
        namedButton(QStringLiteral("backToMainMenuButton"), QStringLiteral("Back to Main Menu"));
    QObject::connect(back, &QPushButton::clicked, back, [&v] { showMainMenu(v); });
    v.Window.setContent(centredColumn({back}, 300));
}

}  // namespace arkwell
