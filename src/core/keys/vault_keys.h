#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "core/crypto/secret_bytes.h"
#include "core/error.h"

struct sqlite3;

namespace ark {

// How one catalogue row's name and container are sealed: under the master key (the original
// format, no generation) or under a data key of its own, boxed to a level of a key generation.
struct FileSeal {
    std::optional<std::int64_t> generation;
    std::int64_t step = 0;
    Bytes boxedKey;  // the data key, boxed to the level key pair of (generation, step)
    // Its step is not the one its row's level has: a damaged row, which no session opens.
    bool misfiled = false;

    [[nodiscard]] bool keyed() const { return generation.has_value(); }
};

// What one row opens with: its container's key and the key its name is sealed under.
struct FileKeys {
    SecretBytes containerKey;
    SecretBytes nameKey;
};

// What a new row is sealed with: drawn once per file, before its container is written.
struct NewFileKeys {
    SecretBytes containerKey;
    SecretBytes nameKey;
    // A data key of the row's own, boxed to its level when the row is written; else the master key.
    bool keyed = false;
};

// The keys one unlocked session holds: an account's, the Megakey's, the server mode's. Code asks
// for the keys of a row, never for a master key. Immutable once made and shared between threads
// by snapshots; a session that learns of a newer key generation makes a new VaultKeys.
class VaultKeys {
  public:
    using Snapshot = std::shared_ptr<const VaultKeys>;

    virtual ~VaultKeys() = default;

    // The keys of one row; fails when this session is not entitled to the row's level or
    // generation, or when the row's boxed key does not open.
    [[nodiscard]] virtual Result<FileKeys> keysFor(const FileSeal& seal) const = 0;
    // K_generation[step], for handing a level on to an account; fails when this session does not
    // reach it.
    [[nodiscard]] virtual Result<SecretBytes> levelKey(std::int64_t generation, int step) const = 0;
    // The key of the audit chain's tags, the same for every session of the vault.
    [[nodiscard]] virtual std::span<const std::uint8_t> auditKey() const = 0;
    // The same session opened anew from the catalogue conn reads, with what it was first opened
    // with (an account's private key, the Megakey), so that it holds the grants of generations
    // made since; a session of the original format comes back as it is.
    [[nodiscard]] virtual Result<Snapshot> reopen(sqlite3* conn) const = 0;
    // The vault's master key, which opens rows and account wrappings of the original format;
    // null when this session does not hold it.
    [[nodiscard]] virtual const SecretBytes* masterKey() const = 0;
    // Who acts with these keys, as the audit trail names it: the account, or "admin" for the
    // Megakey; empty for a session of the original format, which makes no key changes.
    [[nodiscard]] virtual std::string_view holder() const = 0;
};

inline constexpr std::string_view kNoMasterKey =
    "this session does not hold the vault's master key";

// A session of a vault whose rows are all sealed under one master key.
[[nodiscard]] VaultKeys::Snapshot MasterKeyOnly(SecretBytes masterKey);

}  // namespace ark
