#pragma once

#include <QIcon>

namespace arkwell {

// "Verify Vault": a magnifying glass over the vault's storage drum, an examination whose outcome
// is still open; no tick, which would read as "all is well" before anything was checked.
[[nodiscard]] QIcon verifyIcon();

}  // namespace arkwell
