#pragma once

namespace arkwell {

class VaultApp;

// The administrator's audit log: the chain's state, the rows newest first with filters by user,
// action and days, and an export of what the filters match. Replaces the dashboard in the main
// window; Escape or "Close" returns to it.
void ShowAuditLog(VaultApp& v);

}  // namespace arkwell
