#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "core/error.h"

namespace ark {

// Runs work between BEGIN IMMEDIATE and COMMIT, holding the whole connection; a failure of work or
// of the commit rolls everything back.
[[nodiscard]] Status InTransaction(sqlite3* conn, const std::function<Status(sqlite3*)>& work);

// A connection of its own to a vault's catalogue, for the key work that needs transactions of
// its own beside DBManager's connection. Freed cells are zeroed (secure_delete), so a copy of the
// file does not keep replaced keys.
class KeyDatabase {
  public:
    // Opens <storageDir>/vault_metadata.db, which must exist, and creates the key tables.
    [[nodiscard]] static Result<std::unique_ptr<KeyDatabase>> open(
        const std::filesystem::path& storageDir);
    ~KeyDatabase();
    KeyDatabase(const KeyDatabase&) = delete;
    KeyDatabase& operator=(const KeyDatabase&) = delete;

    [[nodiscard]] sqlite3* connection() const { return conn_; }
    [[nodiscard]] const std::filesystem::path& storageDir() const { return storageDir_; }
    [[nodiscard]] Status inTransaction(const std::function<Status(sqlite3*)>& work) {
        return InTransaction(conn_, work);
    }

  private:
    KeyDatabase(sqlite3* conn, std::filesystem::path storageDir)
        : conn_(conn), storageDir_(std::move(storageDir)) {}
    sqlite3* conn_;
    std::filesystem::path storageDir_;
};

}  // namespace ark
