#pragma once

#include "core/crypto/secret_bytes.h"

namespace arkwell {

class VaultApp;

// The result of a first-run setup: hands out the new vault's Megakey, which it holds until it
// closes, and leads to the login screen then.
void showMegakeyDialog(VaultApp& v, ark::SecretBytes megakey);

}  // namespace arkwell
