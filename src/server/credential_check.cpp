/*
 * Answers a login from the cache when it can and from the database otherwise, keeping successes
 * for the next request.
 */
#include "server/credential_check.h"

#include <utility>

namespace ark {

CredentialCheck::CredentialCheck(DBManager& db, CredentialCache::Clock clock)
    : db_(db),
      cache_(std::move(clock)),
      accountChanges_(
          db.WatchAccountChanges([this](std::string_view username) { cache_.forget(username); })) {}

std::optional<User> CredentialCheck::verify(std::string_view username, std::string_view password) {
    if (auto known = cache_.find(username, password)) return known;
    // Taken before the account is read, so that a change landing during Authenticate keeps the
    // outdated result out of the cache.
    const auto ticket = cache_.beginVerification();
    const auto unlocked = db_.Authenticate(username, password);
    if (!unlocked) return std::nullopt;
    cache_.remember(ticket, password, unlocked->user);
    return unlocked->user;
}

}  // namespace ark
