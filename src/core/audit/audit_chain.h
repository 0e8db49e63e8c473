#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/crypto/secret_bytes.h"

namespace ark {

// The side table that chains audit_log: one tag per audit row, keyed by that row's id.
inline constexpr std::string_view kCreateAuditChain =
    "CREATE TABLE IF NOT EXISTS audit_chain (audit_id INTEGER PRIMARY KEY, tag TEXT NOT NULL);";

inline constexpr std::size_t kAuditTagSize = 32;

// One audit_log row as stored.
struct AuditRow {
    std::int64_t ID = 0;
    std::string Action;
    std::string Details;
    std::string Actor;
    std::string Timestamp;  // as SQLite wrote it, "YYYY-MM-DD HH:MM:SS" UTC
};

// The key of the chain's tags, derived from the master key with HKDF-SHA-256 under a label of its
// own, so that a tag reveals nothing usable against the master key's other uses.
[[nodiscard]] SecretBytes AuditChainKey(std::span<const std::uint8_t> masterKey);

// HMAC-SHA-256 over the previous row's tag and this row's fields, each length-prefixed so that no
// two different rows give the same input. The first row's previous tag is all zero bytes.
[[nodiscard]] Bytes AuditTag(std::span<const std::uint8_t> chainKey,
                             std::span<const std::uint8_t> previousTag, const AuditRow& row);

}  // namespace ark
