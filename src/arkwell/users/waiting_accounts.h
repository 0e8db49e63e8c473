#pragma once

class QListWidget;

namespace arkwell {

class VaultApp;

// Marks each account of the list (one row per account, its name as the row's text) that has no
// key pair yet, in a vault being converted or converted: "waiting for first login", with what
// that costs as the row's tooltip and accessible description. Read in the background.
void markWaitingAccounts(VaultApp& v, QListWidget* list);

}  // namespace arkwell
