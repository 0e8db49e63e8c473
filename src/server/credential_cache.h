#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/catalogue/database.h"
#include "core/crypto/secret_bytes.h"

namespace ark {

// Credentials verified lately, so that a client repeating its request does not pay for a key
// derivation each time. Nothing of the password is kept: an entry is found by an HMAC, under a
// key drawn for this cache alone, over the name and the password. Only the account's rights
// are kept beside it, for at most kLifetime after the account was read.
class CredentialCache {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::seconds kLifetime{60};
    static constexpr std::size_t kDefaultCapacity = 1024;

    // What was known when a verification began; remember() takes its result only if no account
    // was forgotten since, so a result read before a change is never kept after it.
    struct Ticket {
        std::uint64_t generation = 0;
        std::chrono::steady_clock::time_point startedAt;
    };

    explicit CredentialCache(Clock clock = std::chrono::steady_clock::now,
                             std::size_t capacity = kDefaultCapacity);

    // The account these exact credentials were verified for, while that is fresh.
    [[nodiscard]] std::optional<User> find(std::string_view username, std::string_view password);
    [[nodiscard]] Ticket beginVerification();
    // Keeps a successful verification; the oldest entry makes room when the cache is full.
    void remember(const Ticket& ticket, std::string_view password, const User& user);
    // Drops every entry of the account at once.
    void forget(std::string_view username);
    [[nodiscard]] std::size_t size() const;

  private:
    using Digest = std::array<std::uint8_t, 32>;
    struct Entry {
        Digest digest;
        User user;
        std::chrono::steady_clock::time_point expiresAt;
    };

    [[nodiscard]] Digest digestOf(std::string_view username, std::string_view password) const;
    void dropExpired(std::chrono::steady_clock::time_point now);
    void erase(std::list<Entry>::iterator entry);

    const Clock clock_;
    const std::size_t capacity_;
    const SecretBytes hmacKey_;
    mutable std::mutex mutex_;
    std::list<Entry> byAge_;  // oldest first
    std::map<Digest, std::list<Entry>::iterator> byDigest_;
    std::uint64_t generation_ = 0;
};

}  // namespace ark
