#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/crypto/secret_bytes.h"
#include "core/error.h"

namespace ark {

// The rows of the key tables beside the catalogue, read and written on whatever connection the
// caller holds (inside its transaction when it writes). Byte values are stored as hex.

inline constexpr std::string_view kLevelKeysConverting = "converting";
inline constexpr std::string_view kLevelKeysKeyed = "keyed";
inline constexpr std::string_view kGrantAccount = "account";
inline constexpr std::string_view kGrantPending = "pending";
inline constexpr std::string_view kGrantMegakey = "megakey";
inline constexpr int kStepCount = 10;

// Creates the key tables where they are missing.
[[nodiscard]] Status CreateKeyTables(sqlite3* conn);

[[nodiscard]] Result<std::optional<std::string>> ConfigValue(sqlite3* conn, std::string_view key);
[[nodiscard]] Status SetConfigValue(sqlite3* conn, std::string_view key, std::string_view value);
// The config row level_keys: empty for a vault of the original format.
[[nodiscard]] Result<std::string> LevelKeysState(sqlite3* conn);

[[nodiscard]] Result<std::optional<std::int64_t>> NewestGeneration(sqlite3* conn);
// The ten level public keys of a generation, steps 1 to 10 in order.
using LevelPublicKeys = std::array<Bytes, kStepCount>;
[[nodiscard]] Status InsertGeneration(sqlite3* conn, std::int64_t generation,
                                      std::string_view reason, int madeAtStep,
                                      const LevelPublicKeys& publicKeys);
[[nodiscard]] Result<Bytes> LevelPublicKey(sqlite3* conn, std::int64_t generation, int step);
// Every stored level public key, by (generation, step).
using StoredLevelPublicKeys = std::map<std::pair<std::int64_t, int>, Bytes>;
[[nodiscard]] Result<StoredLevelPublicKeys> AllLevelPublicKeys(sqlite3* conn);

[[nodiscard]] Result<std::optional<Bytes>> AccountPublicKey(sqlite3* conn,
                                                            std::string_view username);
[[nodiscard]] Status InsertAccountPublicKey(sqlite3* conn, std::string_view username,
                                            std::span<const std::uint8_t> publicKey);

struct GrantRow {
    std::int64_t generation = 0;
    std::optional<int> step;
    Bytes sealed;
};
// The grants of one kind for one account ('' for the Megakey), newest generation first.
[[nodiscard]] Result<std::vector<GrantRow>> GrantsOf(sqlite3* conn, std::string_view kind,
                                                     std::string_view username);
[[nodiscard]] Status InsertGrant(sqlite3* conn, std::string_view kind, std::string_view username,
                                 const GrantRow& grant);
[[nodiscard]] Status DeleteGrantsOf(sqlite3* conn, std::string_view kind,
                                    std::string_view username);

struct LinkRow {
    std::int64_t generation = 0;
    int step = 0;
    Bytes sealed;
};
[[nodiscard]] Result<std::vector<LinkRow>> AllLinks(sqlite3* conn);

[[nodiscard]] Status InsertFileKey(sqlite3* conn, std::int64_t fileId, std::int64_t generation,
                                   int step, std::span<const std::uint8_t> boxedKey);

}  // namespace ark
