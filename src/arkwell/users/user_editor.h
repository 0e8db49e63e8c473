#pragma once

#include "core/catalogue/database.h"

namespace arkwell {

class VaultApp;

// The "Edit User" dialog of one account: role and level, password reset and deletion. The
// logged-in user's own account is refused with "Self-edit restricted".
void openUserEditor(VaultApp& v, const ark::User& account);

}  // namespace arkwell
