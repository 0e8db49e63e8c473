#include "arkwell/start_screen.h"

#include "arkwell/main_menu.h"
#include "arkwell/setup_screen.h"
#include "arkwell/vault_app.h"

namespace arkwell {

void showStartScreen(VaultApp& v) {
    // A vault with a Megakey but no administrator left (all deleted or demoted) cannot be set up
    // again; the menu keeps the Megakey recovery and the server console within reach.
    if (v.DB.HasAdmin() || v.DB.HasMegakey()) {
        showMainMenu(v);
    } else {
        ShowSetup(v);
    }
}

}  // namespace arkwell
