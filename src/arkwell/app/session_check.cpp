/*
 * Compares the session in memory with the account in the database before anything is done with its
 * rights. checkSession does the reading and is the step that ends a session or replaces
 * CurrentUser; the two gates turn its answer into yes or no. sessionAllows refuses the action
 * after a change of rights, while adminScreenMayOpen goes on and judges by the new role.
 */
#include "arkwell/app/session_check.h"

#include "arkwell/app/vault_app.h"
#include "arkwell/dashboard/dashboard.h"
#include "arkwell/start/login_screen.h"
#include "ui_common/message_dialogs.h"

namespace arkwell {

namespace {

constexpr std::string_view kAdminRole = "admin";

// The session is cleared first, so its keys have left the holder before the login screen or the
// dialog appears.
void endSession(VaultApp& v, const QString& why) {
    v.ClearMemory();
    ShowLogin(v);
    ui::showInfo(&v.Window, QStringLiteral("Session Ended"), why);
}

bool isAdminSession(const VaultApp& v) {
    return v.CurrentUser && v.CurrentUser->Role == kAdminRole && v.Keys.isSet();
}

}  // namespace

SessionCheck checkSession(VaultApp& v) {
    if (!v.CurrentUser || !v.Keys.isSet()) return SessionCheck::Ended;
    // Without a stored credential there is no account to compare with, so the database is not
    // read.
    if (!v.LoginCredential) return SessionCheck::Unchanged;
    auto account = v.DB.FindAccount(v.CurrentUser->Username);
    if (!account) {
        ui::showError(&v.Window, QStringLiteral("Could not check your account: %1")
                                     .arg(QString::fromStdString(account.error().message)));
        return SessionCheck::Failed;
    }
    // Two layers: the outer result says whether the lookup worked, the inner optional whether the
    // account still exists.
    if (!account->has_value()) {
        endSession(v, QStringLiteral("Your account was removed. The session has ended."));
        return SessionCheck::Ended;
    }
    const ark::AccountState& now = **account;
    // Compared before the rights, so a new password ends the session even if the role changed too.
    if (now.credential != *v.LoginCredential) {
        endSession(v, QStringLiteral("Your password was changed since you logged in. Log in "
                                     "again with the new password."));
        return SessionCheck::Ended;
    }
    if (now.user.Role == v.CurrentUser->Role &&
        now.user.AccessLevel == v.CurrentUser->AccessLevel) {
        return SessionCheck::Unchanged;
    }
    // Stored at once, so the change is reported one time: the next call finds equal rights and
    // returns Unchanged.
    v.CurrentUser = now.user;
    return SessionCheck::RightsChanged;
}

bool sessionAllows(VaultApp& v, Needs needs) {
    switch (checkSession(v)) {
        case SessionCheck::Ended:
        case SessionCheck::Failed:
            return false;
        case SessionCheck::RightsChanged:
            ShowDashboard(v);
            ui::showInfo(&v.Window, QStringLiteral("Access Changed"),
                         QStringLiteral("Your role or access level was changed. The dashboard now "
                                        "shows your current access; nothing was done."));
            return false;
        case SessionCheck::Unchanged:
            break;
    }
    return needs == Needs::User || v.CurrentUser->Role == kAdminRole;
}

bool adminScreenMayOpen(VaultApp& v) {
    if (isAdminSession(v)) {
        switch (checkSession(v)) {
            case SessionCheck::Ended:
            case SessionCheck::Failed:
                return false;
            case SessionCheck::RightsChanged:
            case SessionCheck::Unchanged:
                break;
        }
        // Asked again because checkSession may have replaced CurrentUser: an administrator who was
        // just demoted falls through to the dashboard.
        if (isAdminSession(v)) return true;
    }
    ShowDashboard(v);
    return false;
}

}  // namespace arkwell
