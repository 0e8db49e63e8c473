// The attackers of copies that the program itself converted and changed (arkwell's own
// conversion and catalogue), read by the independent reader alone.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "attacker_table.h"
#include "core/crypto/crypto.h"
#include "core/files/file_deletion.h"
#include "core/files/file_import.h"
#include "core/keys/file_conversion.h"
#include "core/keys/file_reseal.h"
#include "core/keys/key_database.h"
#include "core/keys/level_keys_setup.h"
#include "vault_copies.h"

namespace level_reader::test_vault::by_program {
namespace {

// The first four names are files the vault already holds when the run starts, the last two are
// added after a change. By the rows below, step 1 is enough for the notice, while the report takes
// step 5, the plans step 7 and the top file step 10.
const std::string kNotice = "notice.txt";
const std::string kReport = "report 5.pdf";
const std::string kPlans = "plans.odt";
// The name carries UTF-8 bytes for two accented letters. Each hex escape ends where it should
// because the characters that follow, l and v, are not hex digits; a letter from a to f there
// would be read into the escape.
const std::string kTop = "top \xc3\xa9l\xc3\xa8ve.bin";
const std::string kAfterDelete = "program: after delete 5.txt";
const std::string kAfterLowering = "program: after lowering 7.txt";

// The deadline is absolute and counted from the call, on the steady clock, so a change of the
// system time neither shortens nor stretches the 30 seconds. Conversion and re-sealing both wait
// here before their copy is taken, so that the copy shows the folder after the shreds and not
// halfway through them.
bool ShredsEnded() {
    return ark::WaitForShreds(std::chrono::steady_clock::now() + std::chrono::seconds(30));
}

// The copy base as the deleted analyst5 reads it with what it kept from the copy before its
// delete: its account row, key pair and grants.
void KeepAnalystsKeys(VaultCopies& vault, const std::string& base) {
    // The kept rows come from the copy "converted", so that one must be taken before this runs. It
    // dates from generation 2, which is why the rows for what analyst5 kept reach generations 1
    // and 2 and no later one.
    const std::string kept = (vault.Copy("converted") / "vault_metadata.db").string();
    // The new copy's name is base plus a fixed suffix, and the table below must spell it the same
    // way. SELECT * matches columns by position, which works because both databases stem from the
    // same work folder. The path is pasted between single quotes, so it must hold none itself.
    vault.TakeChangedCopy(base + ", with what analyst5 kept", base,
                          "ATTACH '" + kept +
                              "' AS kept; INSERT INTO users SELECT * FROM kept.users WHERE "
                              "username = 'analyst5'; INSERT INTO key_grants SELECT * FROM "
                              "kept.key_grants WHERE username = 'analyst5'; INSERT INTO "
                              "account_keys SELECT * FROM kept.account_keys WHERE username = "
                              "'analyst5'");
}

// Copies while every account waits; once all logged in, the last of them, director10, having done
// the owed "conversion finished" (generation 2); after director10 deleted analyst5 (generation 3),
// lowered officer7 to 5 (generation 4) and reset officer7's password (generation 5), and after
// the Megakey re-sealed every file under generation 5. The first two changes add a file their
// victim must not open.
std::unique_ptr<VaultCopies> MakeProgramCopies() {
    auto vault = std::make_unique<VaultCopies>();
    // All changes are made in this copy; the vault's own storage is only its source. InitDB is
    // given the folder around the copy, while KeyDatabase::open further down is given the copy
    // itself.
    const fs::path work = vault->TakeCopy("work", vault->Storage());
    auto opened = ark::InitDB(work.parent_path());
    EXPECT_TRUE(opened) << opened.error().message;
    // ASSERT macros need a function that returns void, so failures are recorded with EXPECT and
    // the steps that cannot go on return early. The caller then gets the vault with the copies
    // taken up to that point.
    if (!opened) return vault;
    // A reference into opened, which must therefore outlive all uses of db, takeCopy and add.
    ark::DBManager& db = **opened;
    // The audit writer's thread is idle first: a copy never catches the database mid-write.
    auto takeCopy = [&](const std::string& name) {
        EXPECT_TRUE(db.Audit().flush());
        vault->TakeCopy(name, work);
    };
    // A second handle on the same folder, beside db. It serves the two whole-vault passes, the
    // conversion here and the re-sealing at the end, while db makes the changes to accounts
    // between them.
    auto keyTables = ark::KeyDatabase::open(work);
    EXPECT_TRUE(keyTables) << keyTables.error().message;
    EXPECT_TRUE(ark::SetUpLevelKeys(**keyTables, ark::HashMegakey(vault->Megakey())));
    // ConvertFiles works with the session recovered here, which no account's login provides. At
    // this point the accounts have yet to log in, so the copy that follows shows them with pending
    // steps and, as the first row expects, still able to reach the master key.
    auto megakey = db.RecoverWithMegakey(vault->Megakey());
    EXPECT_TRUE(megakey) << megakey.error().message;
    auto converted = ark::ConvertFiles(**keyTables, **megakey, {});
    EXPECT_TRUE(converted && converted->finished);
    EXPECT_TRUE(ShredsEnded());
    takeCopy("all waiting");

    // chief is not among kAccounts and so logs in on its own. Going first leaves director10, the
    // last of the list, as the login after which no account waits, and so as the one that makes
    // generation 2. Logging chief in after the loop would move that work to chief.
    EXPECT_TRUE(db.Authenticate("chief", "chief pass"));
    for (const Account& account : kAccounts) {
        auto unlocked = db.Authenticate(account.username, account.password);
        EXPECT_TRUE(unlocked) << account.username << ": " << unlocked.error().message;
    }
    takeCopy("converted");

    // This login comes after generation 2 was made, so its keys are up to date for the first
    // change below. From then on they are a generation behind, and the calls go through
    // CurrentKeys.
    auto director = db.Authenticate("director10", "ten pass");
    EXPECT_TRUE(director) << director.error().message;
    if (!director) return vault;
    // Writes a clear file, imports it at the given level and registers its contents under the id
    // it got. CurrentKeys is asked on each call because the change just made has started a new
    // generation: with the keys from the login, the file would not show what the victim is shut
    // out of.
    auto add = [&](const std::string& name, std::int64_t level) {
        const StoredFile file{name, level, "added after: " + name};
        const fs::path source = vault->Folder() / name;
        // The stream is a temporary, closed at the end of this statement, so the whole content is
        // on disk before ImportFile reads it.
        std::ofstream(source, std::ios::binary) << file.contents;
        auto imported = ark::ImportFile(db, *db.CurrentKeys(director->keys), source, level);
        EXPECT_TRUE(imported) << name << ": " << imported.error().message;
        // A failed import registers the default id instead of reading a value that is not there,
        // so the run goes on with the failure recorded above.
        vault->Register(imported.value_or(ark::ImportedFile{}).id, file);
    };
    EXPECT_TRUE(db.DeleteUser("analyst5", *director->keys));
    // Level 5 is what analyst5 could open before its delete, so the file stays shut to it because
    // of the new generation and not because of its level.
    add(kAfterDelete, 5);
    takeCopy("after delete");

    EXPECT_TRUE(db.UpdateUserAccess("officer7", "admin", 5, *db.CurrentKeys(director->keys)));
    // Level 7 is officer7's former step. The file would open to it if the lowering had left it a
    // step above 5 in generation 4.
    add(kAfterLowering, 7);
    takeCopy("after lowering");

    // The level stays at 5, so the reset should change which password unlocks the account and not
    // what it reaches: the old password fails outright, the new one gives step 5 in generations 1
    // to 5.
    EXPECT_TRUE(db.ResetUserPassword("officer7", "new seven", *db.CurrentKeys(director->keys)));
    takeCopy("after reset");
    // Taken before the re-sealing, this copy shows the files still under their older generations,
    // where the kept keys open the notice and the report. Its twin at the end shows the same keys
    // opening nothing.
    KeepAnalystsKeys(*vault, "after reset");

    // The Megakey session is recovered again because the first one predates generations 2 to 5,
    // and the files are to be sealed under the newest.
    auto megakeyNow = db.RecoverWithMegakey(vault->Megakey());
    EXPECT_TRUE(megakeyNow) << megakeyNow.error().message;
    if (!megakeyNow) return vault;
    auto resealed = ark::ResealFiles(**keyTables, **megakeyNow, {});
    EXPECT_TRUE(resealed && resealed->finished());
    EXPECT_TRUE(ShredsEnded());
    takeCopy("after reseal");
    KeepAnalystsKeys(*vault, "after reseal");
    return vault;
}

// The static local is built on the first call and then shared by all rows, so the logins,
// conversion and re-sealing run once for the whole suite.
VaultCopies& ProgramCopies() {
    static const std::unique_ptr<VaultCopies> vault = MakeProgramCopies();
    return *vault;
}

// An empty fixture: the shared state lives in ProgramCopies, and each row arrives through
// GetParam.
class ProgramKeyedAttackerTest : public ::testing::TestWithParam<AttackerRow> {};

TEST_P(ProgramKeyedAttackerTest, OpensWhatItsStepAndGenerationsAllowAndNothingElse) {
    ExpectAttackerRow(ProgramCopies(), GetParam());
}

using Steps = std::map<std::uint64_t, int>;

// reachedSteps maps a generation to the step reached in it. A grant in a newer generation leads
// back through links at its own step: officer7, lowered to 5 in generation 4, reads {1,5} to {4,5}
// although it once held 7, so the plans are shut to it again. Links do not lead forward: what
// analyst5 kept ends at generation 2, so the level-5 file added in generation 3 stays shut. The
// row names become test names and must be unique, with letters, digits or underscores only.
INSTANTIATE_TEST_SUITE_P(
    Program, ProgramKeyedAttackerTest,
    ::testing::Values(
        AttackerRow{.name = "WaitingLevel5HoldsTheMasterKeyAndItsPendingStep",
                    .who = PasswordOf("analyst5", "five pass"),
                    .copy = "all waiting",
                    .rows = Rows::Catalogue,
                    .mustOpen = {kNotice, kReport},
                    .reachedSteps = Steps{{1, 5}},
                    .holdsMasterKey = true},
        AttackerRow{.name = "Level1OpensLevel1Only",
                    .who = PasswordOf("viewer1", "one pass"),
                    .copy = "converted",
                    .rows = Rows::Attacker,
                    .mustOpen = {kNotice},
                    .mustNotOpen = {kReport, kPlans, kTop},
                    .reachedSteps = Steps{{1, 1}, {2, 1}}},
        AttackerRow{.name = "Level5OpensUpToFive",
                    .who = PasswordOf("analyst5", "five pass"),
                    .copy = "converted",
                    .rows = Rows::Attacker,
                    .mustOpen = {kNotice, kReport},
                    .mustNotOpen = {kPlans, kTop},
                    .reachedSteps = Steps{{1, 5}, {2, 5}}},
        AttackerRow{.name = "Level7OpensUpToSeven",
                    .who = PasswordOf("officer7", "seven pass"),
                    .copy = "converted",
                    .rows = Rows::Attacker,
                    .mustOpen = {kNotice, kReport, kPlans},
                    .mustNotOpen = {kTop},
                    .reachedSteps = Steps{{1, 7}, {2, 7}}},
        AttackerRow{.name = "Level10OpensAll",
                    .who = PasswordOf("director10", "ten pass"),
                    .copy = "converted",
                    .rows = Rows::Attacker,
                    .mustOpen = {kNotice, kReport, kPlans, kTop},
                    .reachedSteps = Steps{{1, 10}, {2, 10}}},
        AttackerRow{.name = "DeletedAccountInALaterCopy",
                    .who = PasswordOf("analyst5", "five pass"),
                    .copy = "after delete",
                    .rows = Rows::Attacker,
                    .mustNotOpen = {kNotice, kReport, kPlans, kTop, kAfterDelete},
                    .unlocks = false},
        AttackerRow{.name = "Level1ReachesOlderFilesThroughLinks",
                    .who = PasswordOf("viewer1", "one pass"),
                    .copy = "after delete",
                    .rows = Rows::Attacker,
                    .mustOpen = {kNotice},
                    .mustNotOpen = {kReport, kPlans, kTop, kAfterDelete},
                    .reachedSteps = Steps{{1, 1}, {2, 1}, {3, 1}}},
        AttackerRow{.name = "LoweredAccountHoldsItsNewStepOnly",
                    .who = PasswordOf("officer7", "seven pass"),
                    .copy = "after lowering",
                    .rows = Rows::Attacker,
                    .mustOpen = {kNotice, kReport, kAfterDelete},
                    .mustNotOpen = {kPlans, kTop, kAfterLowering},
                    .reachedSteps = Steps{{1, 5}, {2, 5}, {3, 5}, {4, 5}}},
        AttackerRow{.name = "MegakeyOpensEveryGeneration",
                    .who = TheMegakey,
                    .copy = "after lowering",
                    .rows = Rows::Attacker,
                    .mustOpen = {kNotice, kReport, kPlans, kTop, kAfterDelete, kAfterLowering},
                    .reachedSteps = Steps{{1, 10}, {2, 10}, {3, 10}, {4, 10}},
                    .holdsMasterKey = true},
        AttackerRow{.name = "ResetAccountsOldPassword",
                    .who = PasswordOf("officer7", "seven pass"),
                    .copy = "after reset",
                    .rows = Rows::Attacker,
                    .mustNotOpen = {kNotice, kReport, kPlans, kTop, kAfterDelete, kAfterLowering},
                    .unlocks = false},
        AttackerRow{.name = "ResetAccountsNewPassword",
                    .who = PasswordOf("officer7", "new seven"),
                    .copy = "after reset",
                    .rows = Rows::Attacker,
                    .mustOpen = {kNotice, kReport, kAfterDelete},
                    .mustNotOpen = {kPlans, kTop, kAfterLowering},
                    .reachedSteps = Steps{{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}},
        AttackerRow{.name = "WhatTheDeletedAccountKeptOpensItsOlderFilesUntilTheReseal",
                    .who = PasswordOf("analyst5", "five pass"),
                    .copy = "after reset, with what analyst5 kept",
                    .rows = Rows::Attacker,
                    .mustOpen = {kNotice, kReport},
                    .mustNotOpen = {kPlans, kTop, kAfterDelete, kAfterLowering},
                    .reachedSteps = Steps{{1, 5}, {2, 5}}},
        AttackerRow{.name = "WhatTheDeletedAccountKeptOpensNoResealedFile",
                    .who = PasswordOf("analyst5", "five pass"),
                    .copy = "after reseal, with what analyst5 kept",
                    .rows = Rows::Attacker,
                    .mustNotOpen = {kNotice, kReport, kPlans, kTop, kAfterDelete, kAfterLowering},
                    .reachedSteps = Steps{{1, 5}, {2, 5}}},
        AttackerRow{.name = "ResetAccountOpensResealedFilesUpToItsStep",
                    .who = PasswordOf("officer7", "new seven"),
                    .copy = "after reseal",
                    .rows = Rows::Attacker,
                    .mustOpen = {kNotice, kReport, kAfterDelete},
                    .mustNotOpen = {kPlans, kTop, kAfterLowering},
                    .reachedSteps = Steps{{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}},
        AttackerRow{.name = "MegakeyOpensEveryResealedFile",
                    .who = TheMegakey,
                    .copy = "after reseal",
                    .rows = Rows::Attacker,
                    .mustOpen = {kNotice, kReport, kPlans, kTop, kAfterDelete, kAfterLowering},
                    .reachedSteps = Steps{{1, 10}, {2, 10}, {3, 10}, {4, 10}, {5, 10}},
                    .holdsMasterKey = true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace level_reader::test_vault::by_program
