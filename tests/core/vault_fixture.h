#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/catalogue/database.h"

namespace ark::testing {

// A fresh folder under the system temp folder, removed with its contents.
class TempDir {
  public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "arkwell-test-XXXXXX").string();
        EXPECT_NE(mkdtemp(pattern.data()), nullptr) << "cannot make a temp folder";
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// A write transaction held open on a connection of its own, as another process would hold it:
// writers of the catalogue wait for it and then fail.
class CatalogueWriter {
  public:
    explicit CatalogueWriter(const std::filesystem::path& database) {
        EXPECT_EQ(sqlite3_open_v2(database.c_str(), &conn_, SQLITE_OPEN_READWRITE, nullptr),
                  SQLITE_OK);
        // The audit writer may hold the database for a moment of its own.
        sqlite3_busy_timeout(conn_, 5000);
        EXPECT_EQ(
            sqlite3_exec(conn_, "BEGIN IMMEDIATE; INSERT INTO audit_log (action) VALUES ('hold')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
            << sqlite3_errmsg(conn_);
    }
    ~CatalogueWriter() {
        sqlite3_exec(conn_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(conn_);
    }
    CatalogueWriter(const CatalogueWriter&) = delete;
    CatalogueWriter& operator=(const CatalogueWriter&) = delete;

  private:
    sqlite3* conn_ = nullptr;
};

using Rows = std::vector<std::vector<std::string>>;

// A vault made by InitDB in a temp folder, plus a plain second connection to its database for
// reading back and planting rows as stored, without going through DBManager.
class VaultFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = InitDB(dir.path());
        ASSERT_TRUE(opened) << opened.error().message;
        vault = std::move(*opened);
    }

    DBManager& db() { return *vault; }
    // What the catalogue hands a new file under keys, for rows added by hand.
    NewFileKeys newFileKeys(const VaultKeys& keys) {
        auto made = db().KeysForNewFile(keys);
        EXPECT_TRUE(made) << made.error().message;
        return made ? std::move(*made) : NewFileKeys{};
    }
    std::filesystem::path storageDir() const { return dir.path() / kStorageDirName; }
    // Every file in the storage folder but the database, sorted.
    std::vector<std::string> storedFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(storageDir())) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with(kDatabaseFileName)) names.push_back(name);
        }
        std::ranges::sort(names);
        return names;
    }

    // Every row of sql with params bound to ?1, ?2, ...; each column as text, NULL as "".
    Rows query(std::string_view sql, const std::vector<std::string>& params = {}) {
        Rows rows;
        const std::string path = (storageDir() / kDatabaseFileName).string();
        sqlite3* conn = nullptr;
        if (sqlite3_open_v2(path.c_str(), &conn, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "open " << path << ": " << sqlite3_errmsg(conn);
            sqlite3_close(conn);
            return rows;
        }
        sqlite3_busy_timeout(conn, 5000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(conn, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
            SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(conn);
        } else {
            for (std::size_t i = 0; i < params.size(); ++i) {
                sqlite3_bind_text(stmt, static_cast<int>(i + 1), params[i].c_str(), -1,
                                  SQLITE_TRANSIENT);
            }
            int rc;
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
                auto& row = rows.emplace_back();
                for (int column = 0; column < sqlite3_column_count(stmt); ++column) {
                    const auto* text =
                        reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
                    row.emplace_back(text != nullptr ? text : "");
                }
            }
            if (rc != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(conn);
        }
        sqlite3_finalize(stmt);
        sqlite3_close(conn);
        return rows;
    }

    // The first column of the first row, "" when there is none.
    std::string scalar(std::string_view sql, const std::vector<std::string>& params = {}) {
        const Rows rows = query(sql, params);
        return rows.empty() ? "" : rows.front().front();
    }

    TempDir dir;
    std::unique_ptr<DBManager> vault;
};

}  // namespace ark::testing
