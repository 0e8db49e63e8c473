#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalogue/database.h"
#include "core/error.h"

namespace ark {

enum class VaultProblemKind {
    MissingContainer,   // the entry's container is not in the storage folder
    DamagedContainer,   // a chunk fails authentication, or the container cannot be read
    ShortContainer,     // the container ends before the catalogued size
    LongContainer,      // the container holds more than the catalogued size
    SealedNameDamaged,  // the entry's name no longer opens with its key
    OrphanContainer,    // a container that no entry names
    StrayFile,          // anything else in the storage folder: temporaries, shreds, other files
    KeyDamaged,  // a row's key that does not open though its level is reached, or a key table's
                 // fault
    FormatOne,   // a row not converted yet, in a vault whose levels are all held by keys
};

// A word or two for people and scripts: "missing", "damaged", ...
[[nodiscard]] std::string_view problemKindName(VaultProblemKind kind);

struct VaultProblem {
    VaultProblemKind kind;
    std::optional<std::int64_t> entryId;  // for catalogue entries
    std::string storedName;  // the entry's container name, the stray's file name, or the key table
    std::optional<std::string> clearName;  // the entry's name where it still opens
    std::string detail;                    // what reading found, where there is more to say
};

struct VaultCheckReport {
    int entriesChecked = 0;
    std::vector<VaultProblem> problems;  // entries by id, key tables, then strays by file name
    bool stopped = false;                // a stop request ended the check early
};

struct VaultCheckOptions {
    int workers = 2;
    // Called with the entries done so far and their total, from any worker.
    std::function<void(int done, int total)> progress;
    std::stop_token stop;
};

// Reads every catalogued container in full and looks through the storage folder for files no
// entry names. Only reads, under a shared storage lock, so a server may run on the same vault.
[[nodiscard]] Result<VaultCheckReport> CheckVault(DBManager& db, const VaultKeys& keys,
                                                  const VaultCheckOptions& options = {});

}  // namespace ark
