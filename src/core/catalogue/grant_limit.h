#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace ark {

class DBManager;

// The Megakey's built-in administrator (recovery, server mode) holds every level.
inline constexpr std::int64_t kMegakeyAdminLevel = 10;

// Why an administrator may not hand out a level it does not hold itself.
struct GrantRefusal {
    std::string message;      // "cannot grant level 10 above your own level 7"
    std::string auditSuffix;  // ": above own level 7", after the refused action's details
};

// Whether an administrator at ownLevel may leave an account at level: create or replace it at
// that level, set it to that level, or reset the password of an account that holds it. Levels
// compare by the keys they hold: everything above 10 counts as 10, and 0 or below holds none,
// so anyone may give 0 or below and no one at 0 or below may give more. None when it may.
[[nodiscard]] std::optional<GrantRefusal> grantRefusal(std::int64_t ownLevel, std::int64_t level);

// The same for resetting the password of username, at its level as the catalogue holds it now.
// None for a name without an account (the reset itself then fails).
[[nodiscard]] Result<std::optional<GrantRefusal>> passwordResetRefusal(DBManager& db,
                                                                       std::int64_t ownLevel,
                                                                       std::string_view username);

}  // namespace ark
