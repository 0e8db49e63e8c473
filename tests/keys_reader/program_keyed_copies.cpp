/*
 * Plays one fixed history on a vault and takes a named copy after each stage, noting which files
 * that copy should hold. Events carries the open database and the running set of file names, and
 * LiveThrough calls it in the order that gives the generations their numbers. Conversion comes
 * first, through the headless command with no database open here; then the database is opened and
 * logins, account changes and imports follow. Moving a step shifts the generations after it and so
 * what the tests may expect. ProgramKeyedCopies runs the history once and shares the result.
 */
#include "program_keyed_copies.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/catalogue/database.h"
#include "core/files/file_import.h"
#include "headless/protect_levels_command.h"
#include "working_directory.h"

namespace level_reader::test_vault::program {
namespace {

using Session = ark::VaultKeys::Snapshot;

// The vault's life after its setup, on the program's own catalogue.
class Events {
  public:
    // The set starts with the files imported at the vault's setup, so that the first copy is
    // already listed with them.
    explicit Events(ProgramCopies& copies) : copies_(copies), vault_(*copies.vault) {
        for (const StoredFile& file : ImportedFiles()) present_.insert(file.name);
    }

    void Convert() {
        copies_.megakeyFile = vault_.Folder() / "megakey.bin";
        // The temporary stream closes at the end of the statement, so the key file is complete
        // when the command reads it.
        std::ofstream(copies_.megakeyFile, std::ios::binary)
            .write(reinterpret_cast<const char*>(vault_.Megakey().data()),
                   static_cast<std::streamsize>(vault_.Megakey().size()));
        // The command is passed the key file but no storage path, so it has to run from the folder
        // that holds the storage.
        WorkingDirectory here(vault_.Storage().parent_path());
        copies_.conversionStatus = headless::runProtectLevels("arkwell", copies_.megakeyFile);
    }

    void Open() {
        auto opened = ark::InitDB(vault_.Storage().parent_path());
        ASSERT_TRUE(opened) << opened.error().message;
        db_ = std::move(*opened);
    }

    // The copy called name of the folder as it stands, once the audit rows are written.
    void Copy(const std::string& name) {
        // The first two copies are taken before Open, when there is no database and no audit row
        // to wait for.
        if (db_) {
            EXPECT_TRUE(db_->Audit().flush()) << name;
        }
        vault_.TakeCopy(name, vault_.Storage());
        copies_.copies.push_back(name);
        // Stored by value: later imports grow present_ without changing what an earlier copy is
        // said to hold.
        copies_.filesOf[name] = present_;
    }

    // A failed login is recorded and gives a null session, which Import and Audit then refuse by
    // name.
    Session LogIn(const std::string& username, const std::string& password) {
        auto unlocked = db_->Authenticate(username, password);
        EXPECT_TRUE(unlocked) << username << ": " << unlocked.error().message;
        return unlocked ? unlocked->keys : nullptr;
    }

    Session Megakey() {
        auto keys = db_->RecoverWithMegakey(vault_.Megakey());
        EXPECT_TRUE(keys) << keys.error().message;
        return keys ? *keys : nullptr;
    }

    void Import(const Session& keys, const std::string& name, std::int64_t level,
                std::size_t size = 0) {
        ASSERT_NE(keys, nullptr) << name;
        StoredFile file{name, level, "imported: " + name};
        // size is a minimum, and the default 0 leaves the text alone. For "keyed 10.txt" the text
        // has 22 bytes and is filled up to 65537 with bytes of value 10, its level.
        if (size > file.contents.size()) file.contents.resize(size, static_cast<char>(level));
        const fs::path source = vault_.Folder() / "clear" / name;
        std::ofstream(source, std::ios::binary) << file.contents;
        auto imported = ark::ImportFile(*db_, *keys, source, level);
        ASSERT_TRUE(imported) << name << ": " << imported.error().message;
        // Reached only after a successful import, so a failed one is not expected in later copies.
        vault_.Register(imported->id, file);
        present_.insert(name);
    }

    // An audit row of the acting session, chained with its key as a desktop session chains its own.
    void Audit(const Session& actor, const std::string& action, const std::string& details,
               const std::string& actorName) {
        ASSERT_NE(actor, nullptr) << action;
        // The key is set before each row because the acting sessions alternate; otherwise a row
        // would be chained with the key of whoever acted before.
        db_->Audit().setChainKey(actor->auditKey());
        db_->LogAction(action, details, actorName);
    }

    ark::DBManager& Db() { return *db_; }

  private:
    ProgramCopies& copies_;
    VaultCopies& vault_;
    std::unique_ptr<ark::DBManager> db_;
    std::set<std::string> present_;
};

// The streamed part is evaluated only when the check fails, so error() is not called on a success.
void Expect(const ark::Status& status, const char* what) {
    EXPECT_TRUE(status) << what << ": " << status.error().message;
}

// Within a stage the import comes after the change and before the copy, so the copy holds a file
// sealed under the generation that the change made.
void LiveThrough(ProgramCopies& copies) {
    Events events(copies);
    events.Copy(kBeforeConversion);
    events.Convert();
    events.Copy(kAllWaiting);

    events.Open();
    const Session megakey = events.Megakey();
    events.Audit(megakey, "MEGAKEY_RECOVERY", "Megakey", "admin");
    events.Import(megakey, kWhileWaiting, 7);
    constexpr const char* kFirstLoginCopies[] = {kViewerKeyed, kAnalystKeyed, kOfficerKeyed,
                                                 kDirectorKeyed};
    // The copy names pair with kAccounts by index, so both must keep the same order and length.
    // chief still waits during the loop, which keeps these four copies in generation 1.
    for (std::size_t i = 0; i < std::size(kAccounts); ++i) {
        events.Audit(events.LogIn(kAccounts[i].username, kAccounts[i].password), "LOGIN", "Success",
                     kAccounts[i].username);
        events.Copy(kFirstLoginCopies[i]);
    }
    // The last account to log in leaves none waiting: its login makes generation 2.
    Session chief = events.LogIn("chief", "chief pass");
    events.Audit(chief, "LOGIN", "Success", "chief");
    events.Import(chief, kKeyed1, 1);
    events.Import(chief, kKeyed10, 10, 65537);
    events.Copy(kAllKeyed);

    // A level-7 administrator: the links above 7 are owed to the next level-10 unlock.
    const Session officer = events.LogIn("officer7", "seven pass");
    ASSERT_NE(officer, nullptr);
    Expect(events.Db().DeleteUser("analyst5", *officer), "delete analyst5");
    events.Audit(officer, "USER_DELETE", "user analyst5", "officer7");
    events.Import(officer, kAfterDelete5, 5);
    events.Copy(kAfterDelete);

    // chief's next login, a level-10 unlock, does the owed links.
    chief = events.LogIn("chief", "chief pass");
    ASSERT_NE(chief, nullptr);
    Expect(events.Db().UpdateUserAccess("director10", "admin", 5, *chief), "lower director10");
    events.Audit(chief, "USER_EDIT", "user director10, role admin, level 5", "chief");
    events.Import(chief, kAfterLoweringTen7, 7);
    events.Copy(kAfterLoweringTen);

    Expect(events.Db().UpdateUserAccess("officer7", "admin", 1, *chief), "lower officer7");
    events.Audit(chief, "USER_EDIT", "user officer7, role admin, level 1", "chief");
    events.Import(chief, kAfterLoweringSeven5, 5);
    events.Copy(kAfterLoweringSeven);

    Expect(events.Db().ResetUserPassword("viewer1", kViewerResetPassword, *chief), "reset viewer1");
    events.Audit(chief, "USER_RESET", "user viewer1", "chief");
    events.Import(chief, kAfterReset1, 1);
    events.Copy(kAfterReset);

    // The name is already taken: officer7, lowered to 1 before, is replaced by a new account at
    // level 7 with a new password.
    Expect(events.Db().AddUser("officer7", kOfficerReplacedPassword, "viewer", 7, *chief),
           "replace officer7");
    events.Audit(chief, "USER_CREATE", "user officer7, role viewer, level 7", "chief");
    events.Import(chief, kAfterReplace7, 7);
    events.Copy(kAfterReplace);
}

}  // namespace

ProgramCopies& ProgramKeyedCopies() {
    static ProgramCopies copies = [] {
        ProgramCopies made;
        // The vault must exist before LiveThrough, since Events binds a reference to it in its
        // constructor.
        made.vault = std::make_unique<VaultCopies>();
        LiveThrough(made);
        return made;
    }();
    return copies;
}

}  // namespace level_reader::test_vault::program
