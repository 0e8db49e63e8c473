/*
 * Remembers verified credentials under a keyed digest, in a list that holds the entries and a map
 * that finds them by digest; one mutex guards both and the generation counter. A caller tries
 * find() first. On a miss it takes a ticket from beginVerification(), verifies, then passes the
 * ticket to remember(), which drops the result if forget() ran in between.
 */
#include "server/credential_cache.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/crypto/crypto.h"

namespace ark {

CredentialCache::CredentialCache(Clock clock, std::size_t capacity)
    : clock_(std::move(clock)), capacity_(capacity), hmacKey_(GenerateSecretBytes(kKeySize)) {}

CredentialCache::Digest CredentialCache::digestOf(std::string_view username,
                                                  std::string_view password) const {
    // The name's length first, so that no other split of the same bytes gives the same message.
    SecretBytes message;
    // Room for the whole message up front, so the appends never move the buffer while it holds the
    // password.
    message.reserve(sizeof(std::uint64_t) + username.size() + password.size());
    const std::uint64_t nameLength = username.size();
    const auto* lengthBytes = reinterpret_cast<const std::uint8_t*>(&nameLength);
    message.insert(message.end(), lengthBytes, lengthBytes + sizeof nameLength);
    message.insert(message.end(), username.begin(), username.end());
    message.insert(message.end(), password.begin(), password.end());

    Digest digest{};
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), hmacKey_.data(), static_cast<int>(hmacKey_.size()), message.data(),
             message.size(), digest.data(), &length) == nullptr ||
        length != digest.size()) {
        std::fputs("fatal: HMAC-SHA256 failed\n", stderr);
        std::abort();
    }
    return digest;
}

std::optional<User> CredentialCache::find(std::string_view username, std::string_view password) {
    const Digest digest = digestOf(username, password);
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    // This stops at the first entry still fresh, hence the expiry check on the found entry below.
    dropExpired(now);
    const auto found = byDigest_.find(digest);
    // Verifications end out of order, so an entry behind a fresh one may have expired.
    if (found == byDigest_.end() || found->second->expiresAt <= now ||
        found->second->user.Username != username) {
        return std::nullopt;
    }
    return found->second->user;
}

CredentialCache::Ticket CredentialCache::beginVerification() {
    // Read before the account is, so the lifetime counts from the start of the verification,
    // however long that takes.
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    return Ticket{generation_, now};
}

void CredentialCache::remember(const Ticket& ticket, std::string_view password, const User& user) {
    const Digest digest = digestOf(user.Username, password);
    std::lock_guard lock(mutex_);
    // A forget() since the ticket was taken raised the generation, and the user read may be
    // outdated.
    if (ticket.generation != generation_ || capacity_ == 0) return;
    // Replaces an entry with the same digest, keeping list and map one to one; otherwise emplace
    // would leave the map on the old entry.
    if (const auto known = byDigest_.find(digest); known != byDigest_.end()) erase(known->second);
    if (byAge_.size() >= capacity_) erase(byAge_.begin());
    byAge_.push_back(Entry{digest, user, ticket.startedAt + kLifetime});
    byDigest_.emplace(digest, std::prev(byAge_.end()));
}

void CredentialCache::forget(std::string_view username) {
    std::lock_guard lock(mutex_);
    // Raised even when no entry matches, because a verification of this account may still be
    // running. Results in progress for other accounts are dropped too.
    ++generation_;
    for (auto entry = byAge_.begin(); entry != byAge_.end();) {
        // Taken first, since erasing invalidates the iterator to the entry.
        const auto next = std::next(entry);
        if (entry->user.Username == username) erase(entry);
        entry = next;
    }
}

std::size_t CredentialCache::size() const {
    std::lock_guard lock(mutex_);
    return byAge_.size();
}

void CredentialCache::dropExpired(std::chrono::steady_clock::time_point now) {
    while (!byAge_.empty() && byAge_.front().expiresAt <= now) erase(byAge_.begin());
}

void CredentialCache::erase(std::list<Entry>::iterator entry) {
    // The map goes first: the digest it is looked up by lives in the list entry.
    byDigest_.erase(entry->digest);
    byAge_.erase(entry);
}

}  // namespace ark
