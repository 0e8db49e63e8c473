#include "arkwell/start/start_screen.h"

#include "arkwell/app/vault_app.h"
#include "arkwell/start/main_menu.h"
#include "arkwell/start/setup_screen.h"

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
