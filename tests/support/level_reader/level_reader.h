#pragma once

// An independent reader of a copy of a vault's secure_storage/ folder, written from
// docs/key-hierarchy.md alone: given a password or the Megakey, what opens and what stays shut.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "primitives.h"

namespace level_reader {

struct Password {
    std::string username;
    std::string password;
};
struct Megakey {
    Bytes bytes;
};
// What an attacker read out of an earlier copy and kept: level keys, an account's private key,
// the master key of format 1, the audit chain's key. It follows no catalogue rule.
struct HeldKeys {
    struct LevelKey {
        int step = 0;
        Bytes key;
    };
    std::map<std::uint64_t, LevelKey> levelKeys;  // by generation
    std::string username;                         // whose account key it is
    std::optional<Bytes> accountKey;
    std::optional<Bytes> masterKey;
    std::optional<Bytes> auditKey;

    // What either held; of two keys of one generation, the higher step.
    void Add(const HeldKeys& more);
};
using Holder = std::variant<Password, Megakey, HeldKeys>;

enum class Rows {
    Catalogue,  // what the catalogue shows the holder: levels up to its own; all for the Megakey
    // Every row, tried with whatever keys were reached; with the master key, every account's
    // pending grants too.
    Attacker,
};

enum class Lock {
    None,         // opened
    NoKey,        // no key for that generation and step, nor the master key a format-1 row needs
    KeyDamaged,   // the row's key does not fit the document: step, public key, hex
    BoxRefused,   // the data key's box does not open
    NameRefused,  // the sealed name does not open
    ContainerRefused,  // the container fails a check of its layout or does not open
};

struct RowReading {
    std::int64_t id = 0;
    std::int64_t level = 0;
    int format = 1;
    Lock lock = Lock::NoKey;
    std::string reason;  // why it stayed shut
    std::string name;
    Bytes contents;

    bool Opened() const { return lock == Lock::None; }
};

struct Reading {
    // Empty when the password (or Megakey) unlocked; otherwise why not, and every row is shut.
    std::string unlockFailure;
    bool holdsMasterKey = false;
    bool holdsAuditKey = false;  // the audit chain's key, which every member holds
    // Generation -> highest step reached.
    std::map<std::uint64_t, int> reachedSteps;
    // Grants and links that were there for the holder but did not open.
    std::vector<std::string> refusedKeys;
    std::vector<RowReading> rows;
};

// Fails only when the copy cannot be read at all.
Outcome<Reading> ReadVault(const std::filesystem::path& storageCopy, const Holder& holder,
                           Rows rows = Rows::Catalogue);

// Every key the holder reads out of the copy (with Rows::Attacker, the master key's every
// pending grant): the level keys of its grants as they open, not the ones derived from them.
Outcome<HeldKeys> ExtractKeys(const std::filesystem::path& storageCopy, const Holder& holder,
                              Rows rows = Rows::Attacker);

}  // namespace level_reader
