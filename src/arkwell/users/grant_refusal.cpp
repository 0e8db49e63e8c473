/*
 * Turns the outcome of a grant check into a yes or no for the caller, handling the audit row and
 * the error dialog on the way.
 */
#include "arkwell/users/grant_refusal.h"

#include "arkwell/app/vault_app.h"
#include "ui_common/message_dialogs.h"

namespace arkwell {

bool refusedGrant(VaultApp& v, const ark::Result<std::optional<ark::GrantRefusal>>& check,
                  std::string_view failAction, const std::string& details) {
    // Only a check that succeeded and holds no refusal lets the change go on.
    if (check && !*check) return false;
    const std::string& message = check ? (*check)->message : check.error().message;
    v.DB.LogAction(failAction, check ? details + (*check)->auditSuffix : details, v.Actor());
    ui::showError(&v.Window, QString::fromStdString(message));
    return true;
}

}  // namespace arkwell
