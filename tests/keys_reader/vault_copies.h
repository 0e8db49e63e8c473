#pragma once

// A vault made by the program's own setup, accounts and import, and copies of its
// secure_storage/ folder taken by name, as an attacker would take them.

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/files/file_import.h"
#include "primitives.h"
#include "vault_fixture.h"

namespace level_reader::test_vault {

namespace fs = std::filesystem;

struct Account {
    const char* username;
    const char* password;
    const char* role;
    std::int64_t level;
};

inline constexpr Account kAccounts[] = {
    {"viewer1", "one pass", "viewer", 1},
    {"analyst5", "five pass", "viewer", 5},
    {"officer7", "seven pass", "admin", 7},
    {"director10", "ten pass", "admin", 10},
};

struct StoredFile {
    std::string name;
    std::int64_t level;
    std::string contents;
};

// One file a level, imported by the program; sizes across the chunk boundaries, a name beyond
// ASCII.
inline const std::vector<StoredFile>& ImportedFiles() {
    static const std::vector<StoredFile> files = {
        {"notice.txt", 1, "public notice"},
        {"report 5.pdf", 5, std::string(70000, 'r')},
        {"plans.odt", 7, std::string(1, '\0')},
        {"top \xc3\xa9l\xc3\xa8ve.bin", 10, std::string(131073, 't')},
    };
    return files;
}

class VaultCopies {
  public:
    VaultCopies() {
        auto opened = ark::InitDB(folder_.path() / "vault");
        EXPECT_TRUE(opened) << opened.error().message;
        auto& db = **opened;
        storage_ = db.StorageDir();
        auto megakey = db.SetupFirstAdminWithMegakey("chief", "chief pass");
        EXPECT_TRUE(megakey) << megakey.error().message;
        megakey_.assign(megakey->begin(), megakey->end());
        auto keys = db.RecoverWithMegakey(*megakey);
        EXPECT_TRUE(keys) << keys.error().message;
        for (const Account& account : kAccounts) {
            auto added =
                db.AddUser(account.username, account.password, account.role, account.level, **keys);
            EXPECT_TRUE(added) << account.username << ": " << added.error().message;
        }
        fs::create_directories(folder_.path() / "clear");
        for (const StoredFile& file : ImportedFiles()) {
            const fs::path source = folder_.path() / "clear" / file.name;
            std::ofstream(source, std::ios::binary) << file.contents;
            auto imported = ark::ImportFile(db, **keys, source, file.level);
            EXPECT_TRUE(imported) << file.name << ": " << imported.error().message;
            Register(imported.value_or(ark::ImportedFile{}).id, file);
        }
    }

    // The program's own folder, closed.
    const fs::path& Storage() const { return storage_; }
    const Bytes& Megakey() const { return megakey_; }

    // Copies the folder at from as the copy called name.
    const fs::path& TakeCopy(const std::string& name, const fs::path& from) {
        const fs::path copy = folder_.path() / "copies" / name / from.filename();
        fs::create_directories(copy.parent_path());
        fs::copy(from, copy, fs::copy_options::recursive);
        return copies_[name] = copy;
    }
    // A copy of the copy base, changed by sql, as someone who can write the folder would.
    const fs::path& TakeChangedCopy(const std::string& name, const std::string& base,
                                    const std::string& sql) {
        const fs::path& copy = TakeCopy(name, Copy(base));
        sqlite3* conn = nullptr;
        EXPECT_EQ(sqlite3_open((copy / "vault_metadata.db").c_str(), &conn), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sql << ": " << sqlite3_errmsg(conn);
        EXPECT_EQ(sqlite3_changes(conn), 1) << sql;
        sqlite3_close(conn);
        return copy;
    }
    const fs::path& Copy(const std::string& name) const { return copies_.at(name); }

    void Register(std::int64_t id, const StoredFile& file) { files_[id] = file; }
    const StoredFile* FileOf(std::int64_t id) const {
        const auto found = files_.find(id);
        return found == files_.end() ? nullptr : &found->second;
    }
    // A folder of the suite's own, beside the vault and its copies.
    const fs::path& Folder() const { return folder_.path(); }
    std::int64_t IdOf(const std::string& name) const {
        for (const auto& [id, file] : files_) {
            if (file.name == name) return id;
        }
        ADD_FAILURE() << "no file " << name;
        return 0;
    }

  private:
    ark::testing::TempDir folder_;
    fs::path storage_;
    Bytes megakey_;
    std::map<std::int64_t, StoredFile> files_;
    std::map<std::string, fs::path> copies_;
};

}  // namespace level_reader::test_vault
