#pragma once

#include <optional>
#include <string_view>

#include "core/catalogue/account_watch.h"
#include "core/catalogue/database.h"
#include "server/credential_cache.h"

namespace ark {

// A name and password checked against the vault's accounts. A miss costs one Authenticate, as
// always; a success is then answered from memory until it expires or the account changes.
class CredentialCheck {
  public:
    explicit CredentialCheck(DBManager& db,
                             CredentialCache::Clock clock = std::chrono::steady_clock::now);

    // The account, with its role and level, or nothing when the credentials are wrong.
    [[nodiscard]] std::optional<User> verify(std::string_view username, std::string_view password);

  private:
    DBManager& db_;
    CredentialCache cache_;
    AccountWatch::Subscription accountChanges_;  // after cache_: ends before it goes
};

}  // namespace ark
