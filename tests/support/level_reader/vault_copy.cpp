#include "vault_copy.h"

#include <functional>

namespace level_reader {
namespace {

struct Finalize {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

std::string Text(sqlite3_stmt* stmt, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return text != nullptr ? text : "";
}

std::optional<int> OptionalInt(sqlite3_stmt* stmt, int column) {
    if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int(stmt, column);
}

// Runs sql with text parameters ?1, ?2, ... and calls onRow for every row.
// A parameter without a value binds NULL.
using Parameter = std::optional<std::string>;

Outcome<void> Each(sqlite3* conn, const std::string& sql, const std::vector<Parameter>& params,
                   const std::function<void(sqlite3_stmt*)>& onRow) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        return std::unexpected("sqlite: " + sql + ": " + sqlite3_errmsg(conn));
    }
    Statement stmt(raw);
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (params[i]) {
            sqlite3_bind_text(raw, static_cast<int>(i + 1), params[i]->c_str(), -1,
                              SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_null(raw, static_cast<int>(i + 1));
        }
    }
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) onRow(raw);
    if (rc != SQLITE_DONE) return std::unexpected("sqlite: " + sql + ": " + sqlite3_errmsg(conn));
    return {};
}

}  // namespace

Outcome<VaultCopy> VaultCopy::Open(const std::filesystem::path& storage) {
    const std::string path = (storage / "vault_metadata.db").string();
    if (!std::filesystem::is_regular_file(path)) return std::unexpected("no database at " + path);
    sqlite3* conn = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr);
    VaultCopy copy(conn);
    if (rc != SQLITE_OK)
        return std::unexpected("sqlite: open " + path + ": " + sqlite3_errmsg(conn));
    // The folder may be a live vault whose programs are writing: wait out their commits rather
    // than read a table as missing.
    sqlite3_busy_timeout(conn, 10000);
    return copy;
}

bool VaultCopy::HasTable(const std::string& name) const {
    bool found = false;
    const auto listed =
        Each(conn_.get(), "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", {name},
             [&](sqlite3_stmt*) { found = true; });
    return listed && found;
}

Outcome<std::optional<AccountRow>> VaultCopy::Account(const std::string& username) const {
    std::optional<AccountRow> account;
    auto read =
        Each(conn_.get(), "SELECT access_level, salt, wrapped_key FROM users WHERE username = ?1",
             {username}, [&](sqlite3_stmt* stmt) {
                 account = AccountRow{sqlite3_column_int64(stmt, 0), Text(stmt, 1), Text(stmt, 2),
                                      std::nullopt};
             });
    if (!read) return std::unexpected(read.error());
    if (!account || !HasTable("account_keys")) return account;
    read = Each(conn_.get(), "SELECT public_key FROM account_keys WHERE username = ?1", {username},
                [&](sqlite3_stmt* stmt) { account->publicKeyHex = Text(stmt, 0); });
    if (!read) return std::unexpected(read.error());
    return account;
}

Outcome<std::vector<GrantRow>> VaultCopy::Grants(const std::string& kind,
                                                 const std::optional<std::string>& username) const {
    std::vector<GrantRow> grants;
    if (!HasTable("key_grants")) return grants;
    const auto read =
        Each(conn_.get(),
             "SELECT username, generation, step, sealed FROM key_grants WHERE kind = ?1 AND "
             "(?2 IS NULL OR username = ?2) ORDER BY generation DESC",
             {kind, username}, [&](sqlite3_stmt* stmt) {
                 grants.push_back({Text(stmt, 0),
                                   static_cast<std::uint64_t>(sqlite3_column_int64(stmt, 1)),
                                   OptionalInt(stmt, 2), Text(stmt, 3)});
             });
    if (!read) return std::unexpected(read.error());
    return grants;
}

namespace {

Outcome<std::map<GenerationStep, std::string>> ByGenerationAndStep(sqlite3* conn,
                                                                   const std::string& sql) {
    std::map<GenerationStep, std::string> rows;
    const auto read = Each(conn, sql, {}, [&](sqlite3_stmt* stmt) {
        rows[{static_cast<std::uint64_t>(sqlite3_column_int64(stmt, 0)),
              sqlite3_column_int(stmt, 1)}] = Text(stmt, 2);
    });
    if (!read) return std::unexpected(read.error());
    return rows;
}

}  // namespace

Outcome<std::map<GenerationStep, std::string>> VaultCopy::Links() const {
    if (!HasTable("key_links")) return std::map<GenerationStep, std::string>{};
    return ByGenerationAndStep(conn_.get(), "SELECT generation, step, sealed FROM key_links");
}

Outcome<std::map<GenerationStep, std::string>> VaultCopy::LevelPublicKeys() const {
    if (!HasTable("level_public_keys")) return std::map<GenerationStep, std::string>{};
    return ByGenerationAndStep(conn_.get(),
                               "SELECT generation, step, public_key FROM level_public_keys");
}

Outcome<std::vector<std::uint64_t>> VaultCopy::Generations() const {
    std::vector<std::uint64_t> generations;
    if (!HasTable("key_generations")) return generations;
    const auto read =
        Each(conn_.get(), "SELECT generation FROM key_generations ORDER BY generation", {},
             [&](sqlite3_stmt* stmt) {
                 generations.push_back(static_cast<std::uint64_t>(sqlite3_column_int64(stmt, 0)));
             });
    if (!read) return std::unexpected(read.error());
    return generations;
}

Outcome<std::optional<std::string>> VaultCopy::Config(const std::string& key) const {
    std::optional<std::string> value;
    const auto read = Each(conn_.get(), "SELECT value FROM config WHERE key = ?1", {key},
                           [&](sqlite3_stmt* stmt) { value = Text(stmt, 0); });
    if (!read) return std::unexpected(read.error());
    return value;
}

Outcome<std::vector<FileRow>> VaultCopy::Files() const {
    const bool keyed = HasTable("file_keys");
    // One statement reads a row and its key, as a reader beside a converter must.
    const std::string sql =
        keyed ? "SELECT f.id, f.original_name, f.stored_name, f.file_size, f.min_access_level, "
                "k.generation, k.step, k.sealed_key FROM files f LEFT JOIN file_keys k ON "
                "k.file_id = f.id ORDER BY f.id"
              : "SELECT id, original_name, stored_name, file_size, min_access_level FROM files "
                "ORDER BY id";
    std::vector<FileRow> files;
    const auto read = Each(conn_.get(), sql, {}, [&](sqlite3_stmt* stmt) {
        FileRow& row = files.emplace_back(FileRow{sqlite3_column_int64(stmt, 0), Text(stmt, 1),
                                                  Text(stmt, 2), sqlite3_column_int64(stmt, 3),
                                                  sqlite3_column_int64(stmt, 4), std::nullopt});
        if (keyed && sqlite3_column_type(stmt, 5) != SQLITE_NULL) {
            row.key = FileKeyRow{static_cast<std::uint64_t>(sqlite3_column_int64(stmt, 5)),
                                 sqlite3_column_int(stmt, 6), Text(stmt, 7)};
        }
    });
    if (!read) return std::unexpected(read.error());
    return files;
}

}  // namespace level_reader
