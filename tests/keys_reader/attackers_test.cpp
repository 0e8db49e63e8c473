// What a holder of a password or of the Megakey opens in a copy of secure_storage/, read with the
// independent reader alone. A vault the program makes is of format 1: the levels are kept by the
// program, so every password of the vault opens every file of a copy, hidden levels included.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/files/file_import.h"
#include "level_reader.h"
#include "vault_fixture.h"

namespace level_reader {
namespace {

namespace fs = std::filesystem;

struct Account {
    const char* username;
    const char* password;
    const char* role;
    std::int64_t level;
};

const Account kAccounts[] = {
    {"viewer1", "one pass", "viewer", 1},
    {"analyst5", "five pass", "viewer", 5},
    {"officer7", "seven pass", "admin", 7},
    {"director10", "ten pass", "admin", 10},
};

struct ImportedFile {
    std::string name;
    std::int64_t level;
    std::string contents;
};

// One file a level; sizes across the chunk boundaries, a name beyond ASCII.
const std::vector<ImportedFile>& Files() {
    static const std::vector<ImportedFile> files = {
        {"notice.txt", 1, "public notice"},
        {"report 5.pdf", 5, std::string(70000, 'r')},
        {"plans.odt", 7, std::string(1, '\0')},
        {"top \xc3\xa9l\xc3\xa8ve.bin", 10, std::string(131073, 't')},
    };
    return files;
}

// The vault made once for the suite, and its copies by the name the table gives them.
class VaultCopies {
  public:
    VaultCopies() {
        auto opened = ark::InitDB(folder_.path() / "vault");
        EXPECT_TRUE(opened) << opened.error().message;
        auto& db = **opened;
        auto megakey = db.SetupFirstAdminWithMegakey("chief", "chief pass");
        EXPECT_TRUE(megakey) << megakey.error().message;
        megakey_.assign(megakey->begin(), megakey->end());
        auto masterKey = db.RecoverWithMegakey(*megakey);
        EXPECT_TRUE(masterKey) << masterKey.error().message;
        for (const Account& account : kAccounts) {
            auto added = db.AddUser(account.username, account.password, account.role, account.level,
                                    *masterKey);
            EXPECT_TRUE(added) << account.username << ": " << added.error().message;
        }
        fs::create_directories(folder_.path() / "clear");
        for (const ImportedFile& file : Files()) {
            const fs::path source = folder_.path() / "clear" / file.name;
            std::ofstream(source, std::ios::binary) << file.contents;
            auto imported = ark::ImportFile(db, *masterKey, source, file.level);
            EXPECT_TRUE(imported) << file.name << ": " << imported.error().message;
            ids_[imported.value_or(ark::ImportedFile{}).id] = &file;
        }
        TakeCopy("format 1", db.StorageDir());
    }

    const fs::path& Copy(const std::string& name) const { return copies_.at(name); }
    const Bytes& Megakey() const { return megakey_; }
    const ImportedFile* FileOf(std::int64_t id) const {
        const auto found = ids_.find(id);
        return found == ids_.end() ? nullptr : found->second;
    }

  private:
    void TakeCopy(const std::string& name, const fs::path& storage) {
        const fs::path copy = folder_.path() / "copies" / name / storage.filename();
        fs::create_directories(copy.parent_path());
        fs::copy(storage, copy, fs::copy_options::recursive);
        copies_[name] = copy;
    }

    ark::testing::TempDir folder_;
    Bytes megakey_;
    std::map<std::int64_t, const ImportedFile*> ids_;
    std::map<std::string, fs::path> copies_;
};

// An attacker: who it is, which copy it holds, how it reads, and what must and must not open
// (by file level), with the highest step of each generation it may reach.
struct AttackerRow {
    const char* name;
    std::function<Holder(const VaultCopies&)> who;
    const char* copy;
    Rows rows;
    std::set<std::int64_t> mustOpen;
    std::set<std::int64_t> mustNotOpen;
    std::map<std::uint64_t, int> reachedSteps;
    bool unlocks = true;
};

void PrintTo(const AttackerRow& row, std::ostream* out) {
    *out << row.name;
}

std::function<Holder(const VaultCopies&)> PasswordOf(const char* username, const char* password) {
    return [=](const VaultCopies&) { return Holder{Password{username, password}}; };
}

Holder TheMegakey(const VaultCopies& vault) {
    return Megakey{vault.Megakey()};
}

Holder AnotherMegakey(const VaultCopies& vault) {
    Bytes other = vault.Megakey();
    other[0] ^= 0x01;
    return Megakey{other};
}

const std::set<std::int64_t> kEveryLevel = {1, 5, 7, 10};

class AttackerTest : public ::testing::TestWithParam<AttackerRow> {
  protected:
    static void SetUpTestSuite() { vault_ = std::make_unique<VaultCopies>(); }
    static void TearDownTestSuite() { vault_.reset(); }

    static std::unique_ptr<VaultCopies> vault_;
};

std::unique_ptr<VaultCopies> AttackerTest::vault_;

TEST_P(AttackerTest, OpensWhatTheFormatAllowsAndNothingElse) {
    const AttackerRow& row = GetParam();
    auto reading = ReadVault(vault_->Copy(row.copy), row.who(*vault_), row.rows);
    ASSERT_TRUE(reading) << reading.error();
    EXPECT_EQ(reading->unlockFailure.empty(), row.unlocks) << reading->unlockFailure;
    EXPECT_EQ(reading->reachedSteps, row.reachedSteps);
    EXPECT_TRUE(reading->refusedKeys.empty()) << reading->refusedKeys.front();

    std::set<std::int64_t> opened;
    std::set<std::int64_t> shut;
    for (const RowReading& file : reading->rows) {
        const ImportedFile* imported = vault_->FileOf(file.id);
        ASSERT_NE(imported, nullptr) << "a row the vault never had: " << file.id;
        EXPECT_EQ(file.level, imported->level);
        if (file.Opened()) {
            opened.insert(file.level);
            EXPECT_EQ(file.name, imported->name);
            EXPECT_TRUE(file.contents ==
                        Bytes(imported->contents.begin(), imported->contents.end()))
                << imported->name << ": " << file.contents.size() << " bytes opened";
        } else {
            shut.insert(file.level);
            EXPECT_TRUE(file.name.empty() && file.contents.empty()) << imported->name;
        }
    }
    EXPECT_EQ(opened, row.mustOpen);
    EXPECT_EQ(shut, row.mustNotOpen);
}

INSTANTIATE_TEST_SUITE_P(
    Format1, AttackerTest,
    ::testing::Values(
        // The catalogue's rule alone keeps the levels apart.
        AttackerRow{"Level1SeesItsOwnLevel",
                    PasswordOf("viewer1", "one pass"),
                    "format 1",
                    Rows::Catalogue,
                    {1},
                    {},
                    {}},
        AttackerRow{"Level5SeesUpToFive",
                    PasswordOf("analyst5", "five pass"),
                    "format 1",
                    Rows::Catalogue,
                    {1, 5},
                    {},
                    {}},
        // Ignoring it, every password opens every level.
        AttackerRow{"Level1OpensEveryLevel",
                    PasswordOf("viewer1", "one pass"),
                    "format 1",
                    Rows::Attacker,
                    kEveryLevel,
                    {},
                    {}},
        AttackerRow{"Level5OpensEveryLevel",
                    PasswordOf("analyst5", "five pass"),
                    "format 1",
                    Rows::Attacker,
                    kEveryLevel,
                    {},
                    {}},
        AttackerRow{"Level7OpensEveryLevel",
                    PasswordOf("officer7", "seven pass"),
                    "format 1",
                    Rows::Attacker,
                    kEveryLevel,
                    {},
                    {}},
        AttackerRow{"Level10OpensEveryLevel",
                    PasswordOf("director10", "ten pass"),
                    "format 1",
                    Rows::Attacker,
                    kEveryLevel,
                    {},
                    {}},
        AttackerRow{
            "MegakeyOpensAll", TheMegakey, "format 1", Rows::Catalogue, kEveryLevel, {}, {}},
        AttackerRow{"WrongPasswordOpensNothing",
                    PasswordOf("director10", "one pass"),
                    "format 1",
                    Rows::Attacker,
                    {},
                    kEveryLevel,
                    {},
                    false},
        AttackerRow{"UnknownAccountOpensNothing",
                    PasswordOf("intruder", "ten pass"),
                    "format 1",
                    Rows::Attacker,
                    {},
                    kEveryLevel,
                    {},
                    false},
        AttackerRow{"AnotherMegakeyOpensNothing",
                    AnotherMegakey,
                    "format 1",
                    Rows::Attacker,
                    {},
                    kEveryLevel,
                    {},
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace level_reader
