#pragma once

// The rows of a copy of secure_storage/vault_metadata.db that the reader needs, read with the
// SQLite C API. The tables of keyed levels may be absent (a vault of format 1): they read as empty.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "primitives.h"

namespace level_reader {

struct AccountRow {
    std::int64_t level = 0;
    std::string saltHex;
    std::string wrappedKeyHex;
    std::optional<std::string> publicKeyHex;  // account_keys: the account is in format 2
};

struct GrantRow {
    std::string username;
    std::uint64_t generation = 0;
    std::optional<int> step;
    std::string sealedHex;
};

struct FileKeyRow {
    std::uint64_t generation = 0;
    int step = 0;
    std::string sealedKeyHex;
};

struct FileRow {
    std::int64_t id = 0;
    std::string originalNameHex;
    std::string storedName;
    std::int64_t fileSize = 0;
    std::int64_t level = 0;
    std::optional<FileKeyRow> key;  // none: a row of format 1
};

using GenerationStep = std::pair<std::uint64_t, int>;

class VaultCopy {
  public:
    static Outcome<VaultCopy> Open(const std::filesystem::path& storage);

    Outcome<std::optional<AccountRow>> Account(const std::string& username) const;
    // kind is 'account', 'pending' or 'megakey' (username '' for the Megakey); every holder's
    // grants of that kind without a username. Newest generation first.
    Outcome<std::vector<GrantRow>> Grants(const std::string& kind,
                                          const std::optional<std::string>& username) const;
    Outcome<std::map<GenerationStep, std::string>> Links() const;
    Outcome<std::map<GenerationStep, std::string>> LevelPublicKeys() const;
    Outcome<std::vector<std::uint64_t>> Generations() const;
    Outcome<std::optional<std::string>> Config(const std::string& key) const;
    Outcome<std::vector<FileRow>> Files() const;

  private:
    struct Close {
        void operator()(sqlite3* conn) const { sqlite3_close(conn); }
    };
    explicit VaultCopy(sqlite3* conn) : conn_(conn) {}
    bool HasTable(const std::string& name) const;

    std::unique_ptr<sqlite3, Close> conn_;
};

}  // namespace level_reader
