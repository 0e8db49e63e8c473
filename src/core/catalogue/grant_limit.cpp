#include "core/catalogue/grant_limit.h"

#include <algorithm>

#include "core/catalogue/database.h"

namespace ark {

namespace {

constexpr std::int64_t kTopStep = 10;

// The step of the level keys an account at level holds.
std::optional<std::int64_t> accountStep(std::int64_t level) {
    if (level <= 0) return std::nullopt;
    return std::min(level, kTopStep);
}

}  // namespace

std::optional<GrantRefusal> grantRefusal(std::int64_t ownLevel, std::int64_t level) {
    const auto asked = accountStep(level);
    const auto own = accountStep(ownLevel);
    if (!asked || (own && *asked <= *own)) return std::nullopt;
    const std::string ownText = std::to_string(ownLevel);
    return GrantRefusal{
        "cannot grant level " + std::to_string(level) + " above your own level " + ownText,
        ": above own level " + ownText};
}

Result<std::optional<GrantRefusal>> passwordResetRefusal(DBManager& db, std::int64_t ownLevel,
                                                         std::string_view username) {
    auto account = db.FindAccount(username);
    if (!account) return std::unexpected(account.error());
    if (!account->has_value()) return std::optional<GrantRefusal>{};
    return grantRefusal(ownLevel, (*account)->user.AccessLevel);
}

}  // namespace ark
