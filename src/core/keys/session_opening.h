#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/keys/vault_keys.h"

namespace ark {

// An account's row as stored, with the public key of its key pair once it has one (the keyed
// format); without, its wrapping still holds the master key.
struct StoredAccount {
    std::string username;
    std::string role;
    std::int64_t level = 0;
    Bytes salt;
    std::string wrappedKey;  // hex, as stored: the session's credential
    std::optional<Bytes> publicKey;
};
[[nodiscard]] Result<std::optional<StoredAccount>> ReadStoredAccount(sqlite3* conn,
                                                                     std::string_view username);

// The session the key made from the account's password opens: an account of the keyed format,
// an account waiting for its first login, or one of a vault still in the original format.
// A wrong password fails with kAuthFailed.
[[nodiscard]] Result<VaultKeys::Snapshot> UnlockStoredAccount(
    sqlite3* conn, const StoredAccount& account, std::span<const std::uint8_t> passwordKey);

// How the audit trail names whoever acts with the Megakey.
inline constexpr std::string_view kMegakeyHolder = "admin";

// The Megakey's session: every generation at every step, and the master key.
[[nodiscard]] Result<VaultKeys::Snapshot> OpenMegakeySession(
    sqlite3* conn, std::span<const std::uint8_t> megakeyDigest, SecretBytes masterKey);
// A keyed account's session from its private key: its grants and the links.
[[nodiscard]] Result<VaultKeys::Snapshot> OpenAccountSession(
    sqlite3* conn, std::string_view username, std::span<const std::uint8_t> accountKey);
// A waiting account's session: the master key and its pending grants.
[[nodiscard]] Result<VaultKeys::Snapshot> OpenWaitingSession(sqlite3* conn,
                                                             std::string_view username,
                                                             SecretBytes masterKey);

}  // namespace ark
