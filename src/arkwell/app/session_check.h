#pragma once

namespace arkwell {

class VaultApp;

enum class SessionCheck {
    Unchanged,      // the account is as the session has it
    RightsChanged,  // role or level changed elsewhere; CurrentUser now has the new ones
    Ended,          // no session, or it was just ended (see checkSession)
    Failed,         // the account could not be read; the error dialog is shown
};

// Reads the logged-in account again, so that a change made elsewhere (the tunnel, another
// process on the same vault) counts at once rather than at the next login. An account that was
// removed, or whose password was set anew since the login, ends the session: the key is wiped
// and the login screen says why. The Megakey's built-in administrator is no catalogue user and
// keeps its rights for the session.
[[nodiscard]] SessionCheck checkSession(VaultApp& v);

enum class Needs { User, Administrator };

// Before an action: true when it may go ahead with the session's rights as they are now.
// Otherwise the screen already shows why: changed rights rebuild the dashboard with them and the
// action is not carried out, a failed lookup refuses it with an error, and a non-administrator
// asking for an administrator's action is refused silently.
[[nodiscard]] bool sessionAllows(VaultApp& v, Needs needs);

// Before an administrator's screen is built: true when the session is an administrator's as the
// catalogue has it now. Otherwise the dashboard is shown instead, or, for an ended session or a
// failed lookup, what checkSession already showed stays.
[[nodiscard]] bool adminScreenMayOpen(VaultApp& v);

}  // namespace arkwell
